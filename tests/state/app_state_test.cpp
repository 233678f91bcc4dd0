#include <stdexcept>

#include <gtest/gtest.h>

#include "sidecar/sidecar_test_support.h"
#include "state/app_state.h"

namespace kesta::state {
namespace {

using test::BackendDir;
using test::process_exists;

// A running stand-in and its identifier.
struct Backend {
  platform::ChildHandle child;
  pid_t pid;
};

Backend start_backend(const BackendDir& dir) {
  auto spawned = test::spawn_standin(dir, {{"STANDIN_NEVER_LISTEN", "1"}});
  EXPECT_TRUE(spawned) << spawned.error().message;
  // The pid is copied before the handle is moved out, because the tests still look the process up
  // after giving the handle away.
  pid_t pid = static_cast<pid_t>(spawned->child.pid());
  return Backend{std::move(spawned->child), pid};
}

class AppStateTest : public testing::Test {
 protected:
  void SetUp() override { m_dir.place_standin(); }
  BackendDir m_dir;
};

TEST_F(AppStateTest, ReleasingARecordWithItsChildKillsTheBackend) {
  auto backend = start_backend(m_dir);
  { SidecarProcess record(static_cast<uint32_t>(backend.pid), std::move(backend.child)); }
  EXPECT_FALSE(process_exists(backend.pid));
}

TEST_F(AppStateTest, ARecordWhoseChildWasTakenOutReleasesWithoutEffect) {
  auto backend = start_backend(m_dir);
  std::optional<platform::ChildHandle> kept;
  {
    SidecarProcess record(static_cast<uint32_t>(backend.pid), std::move(backend.child));
    // The exchange leaves the record's optional empty; a plain std::move would leave it engaged,
    // holding a moved-from handle.
    kept = std::exchange(record.child, std::nullopt);
    // A moved-from record must not kill either.
    SidecarProcess moved = std::move(record);
  }
  EXPECT_TRUE(process_exists(backend.pid));
  EXPECT_TRUE(kept->kill());
}

TEST_F(AppStateTest, StoringReplacesAndKillsTheEarlierRecord) {
  AppState state;
  auto first = start_backend(m_dir);
  auto second = start_backend(m_dir);
  state.store(SidecarProcess(static_cast<uint32_t>(first.pid), std::move(first.child)));
  state.store(SidecarProcess(static_cast<uint32_t>(second.pid), std::move(second.child)));
  EXPECT_FALSE(process_exists(first.pid));
  EXPECT_TRUE(process_exists(second.pid));
  {
    auto guard = state.lock();
    // Stops the test here if nothing is stored, so the next line never dereferences an empty
    // optional.
    ASSERT_TRUE(guard.sidecar());
    EXPECT_EQ(guard.sidecar()->pid, static_cast<uint32_t>(second.pid));
  }
}

TEST_F(AppStateTest, DestroyingTheStateKillsTheRecordedBackend) {
  auto backend = start_backend(m_dir);
  {
    AppState state;
    state.store(SidecarProcess(static_cast<uint32_t>(backend.pid), std::move(backend.child)));
  }
  EXPECT_FALSE(process_exists(backend.pid));
}

TEST_F(AppStateTest, AHolderThatFailsMarksTheStateBrokenAndStoreThenLetsGo) {
  AppState state;
  EXPECT_FALSE(state.lock().broken());
  try {
    // The guard is destroyed by stack unwinding, before the handler below runs, and that marks the
    // state broken.
    auto guard = state.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.lock().broken());
  auto backend = start_backend(m_dir);
  state.store(SidecarProcess(static_cast<uint32_t>(backend.pid), std::move(backend.child)));
  // Not stored, and the backend was let go without a kill.
  EXPECT_FALSE(state.lock().sidecar().has_value());
  EXPECT_TRUE(process_exists(backend.pid));
  ::kill(backend.pid, SIGKILL);
  // SIGKILL takes effect asynchronously, so the process's disappearance is polled for rather than
  // checked once.
  EXPECT_TRUE(test::eventually([&] { return !process_exists(backend.pid); }));
}

TEST_F(AppStateTest, AnExceptionCaughtInsideTheHolderDoesNotBreakTheState) {
  AppState state;
  {
    // This guard outlives the handler, so it is released in normal flow, with no unwinding in
    // progress.
    auto guard = state.lock();
    try {
      throw std::runtime_error("handled within");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(state.lock().broken());
}

}  // namespace
}  // namespace kesta::state
