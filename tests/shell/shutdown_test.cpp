/*
 * Runs kill_sidecar and the window and run event handlers against a real child process that stands
 * in for the backend, then checks the printed lines, the time taken and whether the process is
 * gone. record_backend starts the child and stores it in the application's AppState, where the
 * code under test looks for it; stop times one kill_sidecar call with standard output captured. A
 * child has to be recorded before a stop or an event can reach it. A completed stop leaves the
 * state empty, so a second one prints nothing.
 */
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/channel.h"
#include "shell/shutdown.h"
#include "sidecar/sidecar_test_support.h"
#include "state/app_state.h"

namespace kesta::shell {
namespace {

using namespace std::chrono_literals;
using test::BackendDir;

// Shorter than the real timing, long enough for the kill utility to run a
// few probes even in sanitizer builds.
const StopTiming FAST{600ms, 20ms, 0ms};

struct Stopped {
  std::vector<std::string> lines;
  std::chrono::steady_clock::duration took;
};

class ShutdownTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir.place_standin();
    m_app = test::make_app(m_dir.path());
    ASSERT_TRUE(m_app);
    // Set before each test, so that a later false can only come from the code under test.
    channel::CHANNEL_RUNNING = true;
  }

  // Starts the stand-in with `env` and records it as the setup hook does.
  pid_t record_backend(std::vector<std::pair<std::string, std::string>> env) {
    env.emplace_back("STANDIN_NEVER_LISTEN", "1");
    auto report = m_dir / "started.json";
    // A test may record several backends in turn. A report left by the previous one could end the
    // wait below before the new process has written its own.
    std::filesystem::remove(report);
    env.emplace_back("STANDIN_REPORT", report.string());
    auto spawned = test::spawn_standin(m_dir, env);
    EXPECT_TRUE(spawned);
    if (!spawned) return -1;
    // Wait until the stand-in has set up its signal handling.
    test::wait_for_report(report);
    // The pid is read first because the child is moved into the record by the next statement.
    pid_t pid = static_cast<pid_t>(spawned->child.pid());
    m_app->state<state::AppState>()->store(
        state::SidecarProcess(static_cast<uint32_t>(pid), std::move(spawned->child)));
    return pid;
  }

  // Only the kill_sidecar call is timed. Standard output is given back before the lines are read,
  // so later test messages do not land in the capture.
  Stopped stop(const StopTiming& timing = FAST) {
    test::FdCapture out(STDOUT_FILENO);
    auto start = std::chrono::steady_clock::now();
    kill_sidecar(*m_app, timing);
    auto took = std::chrono::steady_clock::now() - start;
    out.restore();
    return {out.lines(), took};
  }

  // The pid in this line ties the output to the very process the test started.
  std::string graceful_line(pid_t pid) {
    return "Attempting graceful shutdown of sidecar (PID: " + std::to_string(pid) + ")...";
  }

  // Declared before m_app and so destroyed after it: the folder outlives the application built on
  // it.
  BackendDir m_dir;
  std::shared_ptr<platform::headless::HeadlessApp> m_app;
};

// The bound of 400 ms leaves room for two probes of 100 ms and stays well under the 2000 ms
// timeout, so a stop that merely waited out the timeout would fail here.
TEST_F(ShutdownTest, AnObeyingBackendStopsGracefullyWithinTwoProbes) {
  pid_t pid = record_backend({});
  auto stopped = stop(StopTiming{2000ms, 100ms, 0ms});
  EXPECT_EQ(stopped.lines, (std::vector<std::string>{graceful_line(pid), "Sidecar shut down gracefully"}));
  EXPECT_LT(stopped.took, 400ms);
  EXPECT_FALSE(test::process_exists(pid));
  EXPECT_FALSE(channel::CHANNEL_RUNNING);
}

TEST_F(ShutdownTest, ABackendThatIgnoresSigtermIsKilledAfterTheTimeout) {
  pid_t pid = record_backend({{"STANDIN_IGNORE_TERM", "1"}});
  auto stopped = stop();
  EXPECT_EQ(stopped.lines,
            (std::vector<std::string>{graceful_line(pid), "Graceful shutdown timeout, forcing kill...",
                                      "Sending SIGKILL to sidecar..."}));
  // The forced kill may come no sooner than FAST's 600 ms, or a slow but obedient backend would
  // lose its time to finish.
  EXPECT_GE(stopped.took, FAST.graceful_timeout);
  EXPECT_FALSE(test::process_exists(pid));
}

TEST_F(ShutdownTest, ABackendThatAlreadyEndedIsReportedGoneAtOnce) {
  pid_t pid = record_backend({});
  ::kill(pid, SIGKILL);
  // The stop must not begin while the killed process can still be seen, or the test would measure
  // an ordinary shutdown.
  ASSERT_TRUE(test::eventually([&] { return !test::process_exists(pid); }));
  auto stopped = stop();
  EXPECT_EQ(stopped.lines, (std::vector<std::string>{graceful_line(pid), "Sidecar shut down gracefully"}));
  // Half of FAST's 600 ms timeout, so the probes have to notice that the process is gone.
  EXPECT_LT(stopped.took, 300ms);
}

TEST_F(ShutdownTest, WithoutAKillUtilityTheStopWaitsTheTimeoutThenKills) {
  pid_t pid = record_backend({});
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string path = std::getenv("PATH");
  ::setenv("PATH", m_dir.path().c_str(), 1);  // holds only `desktop`
  // With no kill utility to be found, this otherwise obedient backend is never asked to stop, so
  // the wait runs its full length. The final SIGKILL has to work without a PATH lookup.
  auto stopped = stop();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(stopped.lines,
            (std::vector<std::string>{graceful_line(pid), "Graceful shutdown timeout, forcing kill...",
                                      "Sending SIGKILL to sidecar..."}));
  EXPECT_FALSE(test::process_exists(pid));
}

TEST_F(ShutdownTest, ARecordWithoutPidGoesStraightToTheForcedKill) {
  auto spawned = test::spawn_standin(m_dir, {{"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(spawned);
  pid_t pid = static_cast<pid_t>(spawned->child.pid());
  // Without a pid there is nothing to address a graceful attempt to, so the attempt and timeout
  // lines are missing. The stored child handle is still enough to kill the process.
  m_app->state<state::AppState>()->store(state::SidecarProcess(std::nullopt, std::move(spawned->child)));
  auto stopped = stop();
  EXPECT_EQ(stopped.lines, (std::vector<std::string>{"Sending SIGKILL to sidecar..."}));
  EXPECT_FALSE(test::process_exists(pid));
}

TEST_F(ShutdownTest, NothingRecordedOrBrokenOrNoStatePrintsNothingButStillClearsTheChannelFlag) {
  // No record at all, and a second stop after a completed one.
  EXPECT_TRUE(stop().lines.empty());
  EXPECT_FALSE(channel::CHANNEL_RUNNING);
  record_backend({});
  // Two lines are the attempt and its success. The stop also takes the record out, which the next
  // stop shows by staying silent.
  EXPECT_EQ(stop().lines.size(), 2u);
  channel::CHANNEL_RUNNING = true;
  EXPECT_TRUE(stop().lines.empty());
  EXPECT_FALSE(channel::CHANNEL_RUNNING);

  // A broken state: the record stays where it is and nothing is signalled.
  pid_t pid = record_backend({});
  auto state = m_app->state<state::AppState>();
  try {
    auto guard = state->lock();
    // Leaving the scope by an exception while the guard is held is what breaks the state.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  channel::CHANNEL_RUNNING = true;
  EXPECT_TRUE(stop().lines.empty());
  EXPECT_FALSE(channel::CHANNEL_RUNNING);
  EXPECT_TRUE(test::process_exists(pid));

  // An application without AppState.
  auto bare = test::make_app(m_dir.path(), {.with_state = false, .with_facility = true});
  channel::CHANNEL_RUNNING = true;
  test::FdCapture out(STDOUT_FILENO);
  kill_sidecar(*bare, FAST);
  out.restore();
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(channel::CHANNEL_RUNNING);
}

TEST_F(ShutdownTest, ClosingMainStopsTheBackendAndOtherWindowsDoNot) {
  pid_t pid = record_backend({});
  m_app->start(nullptr);
  test::FdCapture out(STDOUT_FILENO);
  handle_window_event(platform::WindowRef{"other", *m_app}, {platform::WindowEventKind::CloseRequested});
  handle_window_event(platform::WindowRef{"main", *m_app}, {platform::WindowEventKind::Focused});
  // Kept in a variable and checked after restore(), because a failure message printed at this
  // point would end up in the captured text.
  bool alive_after_others = test::process_exists(pid);
  handle_window_event(platform::WindowRef{"main", *m_app}, {platform::WindowEventKind::CloseRequested});
  out.restore();
  EXPECT_TRUE(alive_after_others);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{graceful_line(pid), "Sidecar shut down gracefully"}));
  EXPECT_FALSE(test::process_exists(pid));
}

TEST_F(ShutdownTest, AnExitRequestStopsTheBackendPreventsTheExitAndEndsWithZeroAfterTheDelay) {
  pid_t pid = record_backend({});
  test::FdCapture out(STDOUT_FILENO);
  for (auto kind : {platform::RunEventKind::Ready, platform::RunEventKind::Exit}) {
    // Other run events must neither stop the backend nor hold back an exit.
    platform::RunEvent ignored(kind);
    handle_run_event(*m_app, ignored);
    EXPECT_FALSE(ignored.exit_prevented());
  }
  bool alive_after_other_events = test::process_exists(pid);
  platform::RunEvent event(platform::RunEventKind::ExitRequested);
  auto start = std::chrono::steady_clock::now();
  handle_run_event(*m_app, event);
  // Read right after the handler returns: the exit has to come later and not inside the call.
  bool exited_early = m_app->exit_status().has_value();
  bool exited = m_app->wait_for_exit(5s);
  auto took = std::chrono::steady_clock::now() - start;
  out.restore();
  EXPECT_TRUE(alive_after_other_events);
  EXPECT_TRUE(event.exit_prevented());
  EXPECT_FALSE(exited_early);
  ASSERT_TRUE(exited);
  EXPECT_EQ(m_app->exit_status(), 0);
  // The clock started before the handler, so the stop itself is included and only a lower bound
  // can be checked.
  EXPECT_GE(took, EXIT_DELAY);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"ExitRequested event received, shutting down...",
                                                   graceful_line(pid), "Sidecar shut down gracefully"}));
  EXPECT_FALSE(test::process_exists(pid));
}

TEST_F(ShutdownTest, ClosingTheLastWindowLeadsToOneStopAndAnExitWithZero) {
  // The application is replaced before the backend is recorded, since record_backend stores into
  // whatever m_app points to at that time.
  m_app = test::make_app(m_dir.path(), {.with_window_handler = true});
  pid_t pid = record_backend({});
  m_app->start(handle_run_event);
  test::FdCapture out(STDOUT_FILENO);
  m_app->close_window("main");
  m_app->pump();
  bool exited = m_app->wait_for_exit(5s);
  out.restore();
  ASSERT_TRUE(exited);
  EXPECT_EQ(m_app->exit_status(), 0);
  // The exit request's own stop finds the state empty and prints nothing.
  EXPECT_EQ(out.lines(), (std::vector<std::string>{graceful_line(pid), "Sidecar shut down gracefully",
                                                   "ExitRequested event received, shutting down..."}));
  EXPECT_FALSE(test::process_exists(pid));
}

TEST_F(ShutdownTest, ClosingAnotherWindowClosesOnlyItAndClosingMainEndsTheProgramWhileOthersRemain) {
  m_app = test::make_app(m_dir.path(), {.with_window_handler = true});
  pid_t pid = record_backend({});
  m_app->start(handle_run_event);
  m_app->add_window("second");
  m_app->add_window("third");
  test::FdCapture out(STDOUT_FILENO);
  m_app->close_window("second");
  m_app->pump();
  // Closing a window other than main must leave both the backend and the program running. The two
  // values are checked once output is restored.
  bool alive_after_second = test::process_exists(pid);
  bool exited_after_second = m_app->exit_status().has_value();
  m_app->close_window("main");
  m_app->pump();
  bool exited = m_app->wait_for_exit(5s);
  out.restore();
  EXPECT_TRUE(alive_after_second);
  EXPECT_FALSE(exited_after_second);
  ASSERT_TRUE(exited);
  EXPECT_EQ(m_app->exit_status(), 0);
  // "third" is still open, yet the program ends: one stop, one exit request.
  EXPECT_EQ(m_app->window_labels(), std::vector<std::string>{"third"});
  EXPECT_EQ(out.lines(), (std::vector<std::string>{graceful_line(pid), "Sidecar shut down gracefully",
                                                   "ExitRequested event received, shutting down..."}));
  EXPECT_FALSE(test::process_exists(pid));
}

}  // namespace
}  // namespace kesta::shell
