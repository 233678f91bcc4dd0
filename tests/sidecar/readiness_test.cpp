/*
 * Runs wait_for_server on the test's own thread against a real loopback port and a headless
 * application. The outcome is read from three places: the captured output lines, the recorded
 * navigations and a count of channel starts. The cases cover a backend that listens at once, one
 * that listens late, one that never does, and a main window that is already closed. Captures are
 * restored before the checks, so that the test's own messages reach the real output.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "sidecar/builtin_pages.h"
#include "sidecar/port.h"
#include "sidecar/readiness.h"
#include "sidecar/sidecar_test_support.h"

namespace kesta::sidecar {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a free port, opened on demand.
class Listener {
 public:
  // The port is chosen here but not held, so a test knows the address before anything listens on
  // it.
  Listener() : m_port(free_loopback_port().value_or(0)) {}
  uint16_t port() const { return m_port; }
  // Nothing ever accepts. The kernel completes connections into the backlog by itself, so a
  // connecting probe still succeeds. The socket stays open for as long as this object lives.
  bool listen() {
    m_fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    return ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd.get(), 16) == 0;
  }

 private:
  uint16_t m_port;
  UniqueFd m_fd;
};

// The member order matters: the application is built from the folder's path, and on destruction
// the fixture lets go of it before the folder is removed. `starter` captures `this`, so a fixture
// must stay where it was made; the atomic member already rules out copies.
struct Fixture {
  test::BackendDir dir;
  std::shared_ptr<platform::headless::HeadlessApp> app = test::make_app(dir.path());
  std::atomic<int> channel_starts{0};
  ChannelStarter starter = [this](platform::AppHandle) { ++channel_starts; };
};

// The first value is the time limit for the whole wait, the second the pause between probes.
const ReadinessTiming FAST{2000ms, 20ms};

TEST(WaitForServer, NavigatesAndStartsTheChannelWhenTheBackendListens) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  Listener listener;
  ASSERT_TRUE(listener.listen());
  test::FdCapture out(STDOUT_FILENO);
  wait_for_server(f.app, listener.port(), f.starter, FAST);
  out.restore();
  std::string address = "127.0.0.1:" + std::to_string(listener.port());
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"Waiting for the Elixir server to start on " + address + "...",
                                                   "Starting sidecar channel (heartbeat + desktop commands)..."}));
  auto navigations = f.app->navigations();
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].label, "main");
  EXPECT_EQ(navigations[0].url, "http://" + address);
  EXPECT_EQ(f.channel_starts, 1);
}

TEST(WaitForServer, FollowsALateListenerWithinOneProbeInterval) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  Listener listener;
  std::atomic<int64_t> listening_at{0};
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    // The time is taken just before listen(), so the measured lag includes opening the socket and
    // is never too short.
    listening_at = std::chrono::steady_clock::now().time_since_epoch().count();
    listener.listen();
  });
  test::FdCapture out(STDOUT_FILENO);
  // With a pause of 100 ms the bound below comes to 250 ms, far under the 5 s limit, so a wait
  // that merely ran to its end would fail.
  const ReadinessTiming timing{5000ms, 100ms};
  wait_for_server(f.app, listener.port(), f.starter, timing);
  auto done_at = std::chrono::steady_clock::now().time_since_epoch().count();
  // The join comes before the first assertion that can leave the test, since destroying a thread
  // that is still joinable ends the program.
  late.join();
  out.restore();
  ASSERT_EQ(f.app->navigations().size(), 1u);
  auto lag = std::chrono::steady_clock::duration(done_at - listening_at.load());
  // One pause plus scheduling slack; sanitizer builds are slower.
  EXPECT_LT(lag, timing.probe_interval + 150ms);
  EXPECT_EQ(f.channel_starts, 1);
}

TEST(WaitForServer, GivesUpWithTheFailurePageAndNoChannel) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  Listener never;  // never listens
  test::FdCapture out(STDOUT_FILENO);
  test::FdCapture err(STDERR_FILENO);
  auto started = std::chrono::steady_clock::now();
  wait_for_server(f.app, never.port(), f.starter, ReadinessTiming{300ms, 20ms});
  auto waited = std::chrono::steady_clock::now() - started;
  out.restore();
  err.restore();
  std::string address = "127.0.0.1:" + std::to_string(never.port());
  // Giving up early would cut off a slow backend, so the full limit must have passed.
  EXPECT_GE(waited, 300ms);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"Waiting for the Elixir server to start on " + address + "..."}));
  EXPECT_EQ(err.lines(), (std::vector<std::string>{"error: the Elixir sidecar never listened on " + address +
                                                   " \xE2\x80\x94 giving up. Run Contents/MacOS/desktop directly to "
                                                   "see why."}));
  auto navigations = f.app->navigations();
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].url, FAILURE_PAGE_URL);
  EXPECT_EQ(f.channel_starts, 0);
}

TEST(WaitForServer, StartsTheChannelEvenWithoutAMainWindow) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  // With no window there is nothing to navigate, but the channel does not depend on one and must
  // still start.
  f.app->close_window("main");
  Listener listener;
  ASSERT_TRUE(listener.listen());
  test::FdCapture out(STDOUT_FILENO);
  wait_for_server(f.app, listener.port(), f.starter, FAST);
  out.restore();
  EXPECT_TRUE(f.app->navigations().empty());
  EXPECT_EQ(f.channel_starts, 1);
  EXPECT_EQ(out.lines().back(), "Starting sidecar channel (heartbeat + desktop commands)...");
}

}  // namespace
}  // namespace kesta::sidecar
