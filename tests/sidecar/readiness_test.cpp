/*
 * Drives wait_for_server, which holds the window back until the backend is ready, and checks how
 * the owner of a listening port is judged. The wait tests build a Fixture, start a headless app,
 * arrange a backend (this process, a Python child or a handed-down socket) and call the wait,
 * which blocks until it succeeds or gives up. They then compare printed lines, navigations and
 * channel starts. Output is captured around the wait and restored before the checks.
 * channel::CHANNEL_RUNNING is shared by the whole process, so a test that clears it must set it
 * again.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "channel/channel.h"
#include "pages/builtin_pages.h"
#include "sidecar/listening_socket.h"
#include "sidecar/port.h"
#include "sidecar/readiness.h"
#include "sidecar/sidecar_test_support.h"
#include "support/spawned_process.h"

namespace kesta::sidecar {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a free port, opened on demand.
class Listener {
 public:
  // Only finds a free port number; the port stays closed until listen() is called, which lets a
  // test play a backend that comes late or not at all.
  Listener() : m_port(free_loopback_port().value_or(0)) {}
  uint16_t port() const { return m_port; }
  bool listen() {
    m_fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    // Nobody accepts on this socket: the kernel completes the handshake and queues connections,
    // with a backlog of 16, and that is enough for a probe to succeed.
    return ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(m_fd.get(), 16) == 0;
  }

 private:
  uint16_t m_port;
  UniqueFd m_fd;
};

struct Fixture {
  test::BackendDir dir;
  std::shared_ptr<platform::headless::HeadlessApp> app = test::make_app(dir.path());
  // Counts the calls, so a second start of the channel would show as 2.
  std::atomic<int> channel_starts{0};
  // The lambda keeps a pointer to this Fixture; the atomic counter makes the struct impossible to
  // copy or move, so the pointer stays right.
  ChannelStarter starter = [this](platform::AppHandle) { ++channel_starts; };
};

// The real check, with this test's process playing the backend: its own
// listeners are the backend's.
ListenerVerdict this_process_is_the_backend(platform::App&, uint16_t port) {
  return process_tree_holds_port(static_cast<uint32_t>(::getpid()), port);
}

const ReadinessTiming FAST{2000ms, 20ms};

// The failure page of a backend at /opt/kesta/desktop, with no end to report.
WaitedBackend waited_backend(std::shared_ptr<const BackendExit> exit = nullptr) {
  // The last field, left null, means that no socket was handed down, so readiness is decided by
  // probing the port.
  return WaitedBackend{std::move(exit), pages::failure_page_url("/opt/kesta/desktop"), nullptr};
}

std::string give_up_line(const std::string& address) {
  // The wording is spelled out here instead of taken from the code under test, so a change to the
  // message fails these tests.
  return "error: the Elixir sidecar never listened on " + address +
         " \xE2\x80\x94 giving up. Run Contents/MacOS/desktop directly to see why.";
}

TEST(WaitForServer, NavigatesAndStartsTheChannelWhenTheBackendListens) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  Listener listener;
  ASSERT_TRUE(listener.listen());
  test::FdCapture out(STDOUT_FILENO);
  // Blocks until the wait is decided, so what it printed and did can be checked straight
  // afterwards.
  wait_for_server(f.app, listener.port(), f.starter, this_process_is_the_backend, FAST);
  // Gtest writes its failures to stdout as well, so the real stream is put back before the first
  // check.
  out.restore();
  std::string address = "127.0.0.1:" + std::to_string(listener.port());
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{"Waiting for the Elixir server to start on " + address + "...",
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
    // Noted before listen(), so the measured lag includes the time that call takes.
    listening_at = std::chrono::steady_clock::now().time_since_epoch().count();
    listener.listen();
  });
  test::FdCapture out(STDOUT_FILENO);
  // The listener opens about 300 ms in, after some three pauses of 100 ms, so readiness has to
  // come from a later probe and not from the first.
  const ReadinessTiming timing{5000ms, 100ms};
  wait_for_server(f.app, listener.port(), f.starter, this_process_is_the_backend, timing);
  auto done_at = std::chrono::steady_clock::now().time_since_epoch().count();
  late.join();
  out.restore();
  ASSERT_EQ(f.app->navigations().size(), 1u);
  // Both values are raw steady_clock ticks, and their difference becomes a duration again; the
  // limit below is 100 + 150 = 250 ms.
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
  // A backend that runs but never listens gets the whole time.
  auto exit = std::make_shared<BackendExit>();
  // The exit record stays empty throughout, which tells the wait that the backend has not ended.
  wait_for_server(f.app, never.port(), f.starter, this_process_is_the_backend, ReadinessTiming{300ms, 20ms},
                  waited_backend(exit));
  auto waited = std::chrono::steady_clock::now() - started;
  out.restore();
  err.restore();
  std::string address = "127.0.0.1:" + std::to_string(never.port());
  EXPECT_GE(waited, 300ms);
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{"Waiting for the Elixir server to start on " + address + "..."}));
  EXPECT_EQ(err.lines(), (std::vector<std::string>{give_up_line(address)}));
  auto navigations = f.app->navigations();
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].url, pages::failure_page_url("/opt/kesta/desktop"));
  EXPECT_EQ(f.channel_starts, 0);
}

TEST(WaitForServer, ABackendThatEndedIsGivenUpAtOnceWithHowItEnded) {
  struct Case {
    const char* name;
    // First the exit status, then the signal; each case fills one and leaves the other empty.
    BackendEnd end;
    std::chrono::milliseconds ends_after;
    const char* line;
  };
  const Case cases[] = {
      {"exited before the wait",
       {1, std::nullopt},
       0ms,
       "error: the Elixir sidecar exited with status 1 before it listened"},
      {"killed during a pause",
       {std::nullopt, 9},
       250ms,
       "error: the Elixir sidecar was ended by signal 9 (SIGKILL) before it listened"},
      {"exited cleanly during a pause",
       {0, std::nullopt},
       250ms,
       "error: the Elixir sidecar exited with status 0 before it listened"},
  };
  // While this global flag is false, an ended backend counts as part of the quit and is not
  // reported. It is set here so that the test does not depend on what ran before.
  channel::CHANNEL_RUNNING = true;
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.app);
    f.app->start(nullptr);
    Listener never;
    // Declared before the ender thread, which uses it by reference and is joined on destruction,
    // so the record outlives the thread.
    auto exit = std::make_shared<BackendExit>();
    std::jthread ender([&] {
      std::this_thread::sleep_for(c.ends_after);
      exit->record(c.end);
    });
    // Makes sure the end is recorded before the wait begins; the other cases record it while the
    // wait is under way.
    if (c.ends_after == 0ms) ender.join();
    test::FdCapture out(STDOUT_FILENO);
    test::FdCapture err(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    // Long pauses: the end must cut one short, not wait it out.
    wait_for_server(f.app, never.port(), f.starter, this_process_is_the_backend, ReadinessTiming{60s, 2000ms},
                    waited_backend(exit));
    const auto waited = std::chrono::steady_clock::now() - started;
    err.restore();
    out.restore();
    const std::string address = "127.0.0.1:" + std::to_string(never.port());
    // A backend that ends after 250 ms has to be given up by 750 ms, well inside the first 2000 ms
    // pause, so only a wait woken by the exit record can pass.
    EXPECT_LT(waited, c.ends_after + 500ms) << c.name;
    EXPECT_EQ(err.lines(), (std::vector<std::string>{give_up_line(address), c.line})) << c.name;
    const auto navigations = f.app->navigations();
    ASSERT_EQ(navigations.size(), 1u) << c.name;
    EXPECT_EQ(navigations[0].url, pages::failure_page_url("/opt/kesta/desktop")) << c.name;
    EXPECT_EQ(f.channel_starts, 0) << c.name;
  }
}

TEST(WaitForServer, StartsTheChannelEvenWithoutAMainWindow) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  // With the window gone there is nothing to navigate, but the channel must start all the same.
  f.app->close_window("main");
  Listener listener;
  ASSERT_TRUE(listener.listen());
  test::FdCapture out(STDOUT_FILENO);
  wait_for_server(f.app, listener.port(), f.starter, this_process_is_the_backend, FAST);
  out.restore();
  EXPECT_TRUE(f.app->navigations().empty());
  EXPECT_EQ(f.channel_starts, 1);
  EXPECT_EQ(out.lines().back(), "Starting sidecar channel (heartbeat + desktop commands)...");
}

// --- Who holds the port ------------------------------------------------------

procfs::TcpSocket listener_at(std::initializer_list<uint8_t> address, uint16_t port, uint64_t inode,
                              procfs::IpVersion version = procfs::IpVersion::v4) {
  procfs::TcpSocket socket;
  socket.version = version;
  // Copies only the bytes given: four for IPv4, sixteen for a full IPv6 address. The single 0 of a
  // wildcard leaves the rest at the type's default.
  std::copy(address.begin(), address.end(), socket.address.begin());
  socket.port = port;
  socket.state = procfs::LISTEN_STATE;
  // An arbitrary user ID, which has to come back in the text that names the holder.
  socket.uid = 7;
  socket.inode = inode;
  return socket;
}

TEST(PortHolder, EveryListenerThat127001ReachesMustBeTheBackends) {
  using V = procfs::IpVersion;
  struct Case {
    const char* name;
    std::vector<procfs::TcpSocket> sockets;
    PortHolder holder;
  };
  // A socket's owner is told by its inode: 10 and 11 are the backend's, while 97, 98 and 99 in the
  // cases belong to others.
  const std::set<uint64_t> backend = {10, 11};
  const std::initializer_list<uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  const std::vector<Case> cases = {
      {"nothing", {}, PortHolder::nobody},
      {"the backend's", {listener_at({127, 0, 0, 1}, 47000, 10)}, PortHolder::backend},
      {"the backend's on every address",
       {listener_at({0, 0, 0, 0}, 47000, 10), listener_at({0}, 47000, 11, V::v6)},
       PortHolder::backend},
      {"someone else's", {listener_at({127, 0, 0, 1}, 47000, 99)}, PortHolder::someone_else},
      // An IPv6 wildcard may be IPv6-only, which the tables do not show: it
      // is counted, so the shell never guesses in a squatter's favour.
      {"someone else's IPv6 wildcard beside the backend's",
       {listener_at({127, 0, 0, 1}, 47000, 10), listener_at({0}, 47000, 99, V::v6)},
       PortHolder::someone_else},
      {"someone else's IPv4-mapped", {listener_at(mapped, 47000, 99, V::v6)}, PortHolder::someone_else},
      {"someone else's where 127.0.0.1 does not lead",
       {listener_at({127, 0, 0, 1}, 47000, 10),
        listener_at({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 47000, 99, V::v6),
        listener_at({127, 0, 0, 2}, 47000, 98), listener_at({127, 0, 0, 1}, 47001, 97)},
       PortHolder::backend},
  };
  for (const auto& c : cases) {
    const auto verdict = judge_port_holder(c.sockets, 47000, backend);
    EXPECT_EQ(verdict.holder, c.holder) << c.name;
    // Only someone else's listener is described; for the other verdicts the text stays empty.
    EXPECT_EQ(verdict.who, c.holder == PortHolder::someone_else ? "a listener of user 7" : "") << c.name;
  }
}

// Waits until something accepts connections on the port.
bool accepting(uint16_t port) {
  // A Python child takes a while to start, hence the ten seconds; the call returns as soon as a
  // probe gets through.
  return test::eventually([port] { return probe_port(port); }, 10s);
}

TEST(PortHolder, OnlyTheBackendProcessAndProcessesBelowItHoldThePort) {
  const std::string euid = std::to_string(::geteuid());
  {
    // The backend listens itself.
    Listener free;
    test::SpawnedProcess backend(test::python_listener(free.port()));
    ASSERT_TRUE(accepting(free.port()));
    EXPECT_EQ(process_tree_holds_port(static_cast<uint32_t>(backend.pid()), free.port()).holder,
              PortHolder::backend);
  }
  {
    // A process the backend started listens, as a release's VM may.
    Listener free;
    auto listener = test::python_listener(free.port());
    // The shell runs its arguments in the background and waits, so the listener is a child of the
    // process whose ID is asked about.
    std::string command = "\"$@\" & wait";
    // The last sh becomes $0, so "$@" holds just the listener's command line, which is appended
    // below.
    std::vector<std::string> argv = {"/bin/sh", "-c", command, "sh"};
    argv.insert(argv.end(), listener.begin(), listener.end());
    test::SpawnedProcess backend(argv);
    ASSERT_TRUE(accepting(free.port()));
    EXPECT_EQ(process_tree_holds_port(static_cast<uint32_t>(backend.pid()), free.port()).holder,
              PortHolder::backend);
  }
  {
    // A process beside the backend, and this test's own process above it.
    Listener free;
    test::SpawnedProcess backend({"/bin/sleep", "60"});
    test::SpawnedProcess other(test::python_listener(free.port()));
    ASSERT_TRUE(accepting(free.port()));
    const auto verdict = process_tree_holds_port(static_cast<uint32_t>(backend.pid()), free.port());
    EXPECT_EQ(verdict.holder, PortHolder::someone_else);
    // The child runs under the test's own user, so the description carries the effective user ID.
    EXPECT_EQ(verdict.who, "a listener of user " + euid);

    Listener mine;
    ASSERT_TRUE(mine.listen());
    EXPECT_EQ(process_tree_holds_port(static_cast<uint32_t>(backend.pid()), mine.port()).holder,
              PortHolder::someone_else);
    // Nobody at all.
    Listener never;
    EXPECT_EQ(process_tree_holds_port(static_cast<uint32_t>(backend.pid()), never.port()).holder,
              PortHolder::nobody);
  }
}

TEST(WaitForServer, ABackendEndedByTheQuitIsNoFailure) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  Listener never;
  auto exit = std::make_shared<BackendExit>();
  // Signal 15 is SIGTERM. The same record would be reported as a failure if the flag cleared below
  // were still true.
  exit->record(BackendEnd{std::nullopt, 15});
  channel::CHANNEL_RUNNING = false;
  test::FdCapture out(STDOUT_FILENO);
  test::FdCapture err(STDERR_FILENO);
  wait_for_server(f.app, never.port(), f.starter, this_process_is_the_backend, FAST, waited_backend(exit));
  err.restore();
  out.restore();
  // Put back before the checks, because the flag is global and other tests rely on it being true.
  channel::CHANNEL_RUNNING = true;
  EXPECT_TRUE(err.lines().empty()) << err.text();
  EXPECT_TRUE(f.app->navigations().empty());
  EXPECT_EQ(f.channel_starts, 0);
}

TEST(WaitForServer, NeverNavigatesToAListenerThatIsNotTheBackends) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  Listener free;
  // Runs without listening, so the tree under its ID does not hold the port and the listener found
  // there is a stranger's.
  test::SpawnedProcess backend({"/bin/sleep", "60"});
  test::SpawnedProcess squatter(test::python_listener(free.port()));
  ASSERT_TRUE(accepting(free.port()));
  const ListenerCheck check = [&](platform::App&, uint16_t port) {
    return process_tree_holds_port(static_cast<uint32_t>(backend.pid()), port);
  };
  test::FdCapture out(STDOUT_FILENO);
  test::FdCapture err(STDERR_FILENO);
  // With 600 ms in all and 20 ms between probes, the squatter can be met about 30 times.
  wait_for_server(f.app, free.port(), f.starter, check, ReadinessTiming{600ms, 20ms}, waited_backend());
  out.restore();
  err.restore();
  // The lines of a backend that never listens, and the failure page.
  const std::string address = "127.0.0.1:" + std::to_string(free.port());
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{"Waiting for the Elixir server to start on " + address + "..."}));
  EXPECT_EQ(err.lines(), (std::vector<std::string>{give_up_line(address)}));
  ASSERT_EQ(f.app->navigations().size(), 1u);
  EXPECT_EQ(f.app->navigations()[0].url, pages::failure_page_url("/opt/kesta/desktop"));
  EXPECT_EQ(f.channel_starts, 0);
  // One line in the log, however many probes met the squatter.
  const auto logged = f.app->logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message,
            address + " is held by a listener of user " + std::to_string(::geteuid()) +
                " that the shell did not start; the window waits for the backend's own listener");
}

TEST(WaitForServer, WaitsOutASquatterUntilTheBackendListens) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  Listener free;
  auto squatter = std::make_unique<test::SpawnedProcess>(test::python_listener(free.port()));
  ASSERT_TRUE(accepting(free.port()));
  // The backend binds as soon as the squatter lets the port go.
  test::SpawnedProcess backend(test::python_listener(free.port()));
  // Judges by the backend's process ID, so the verdict on the same port changes from someone else
  // to the backend once the squatter is gone and the backend has bound it.
  const ListenerCheck check = [&](platform::App&, uint16_t port) {
    return process_tree_holds_port(static_cast<uint32_t>(backend.pid()), port);
  };
  std::thread leave([&] {
    std::this_thread::sleep_for(500ms);
    squatter->kill();
  });
  test::FdCapture out(STDOUT_FILENO);
  const auto started = std::chrono::steady_clock::now();
  wait_for_server(f.app, free.port(), f.starter, check, ReadinessTiming{10s, 20ms});
  const auto waited = std::chrono::steady_clock::now() - started;
  leave.join();
  out.restore();
  EXPECT_GE(waited, 500ms);
  ASSERT_EQ(f.app->navigations().size(), 1u);
  // Navigation has to wait for the verdict and not for the first probe that connects, since the
  // squatter answers that one.
  EXPECT_EQ(f.app->navigations()[0].url, backend_url(free.port()));
  EXPECT_EQ(f.channel_starts, 1);
  // The squatter is logged once, and the backend taking over adds no line.
  EXPECT_EQ(f.app->logged().size(), 1u);
}

// A socket handed down to a backend that this test plays: it accepts (or
// not) on a thread of its own.
struct HandedDown {
  // Null if opening failed at any step, which the tests check first.
  std::shared_ptr<HandedDownSocket> socket;
  uint16_t port = 0;
  // The bare descriptor number, kept for making a copy. The socket above owns the descriptor, so
  // the number is valid only while that one is open.
  int listener = -1;
  static HandedDown open() {
    HandedDown out;
    auto listener = listen_on_loopback(0);
    if (!listener) return out;
    out.port = bound_port(listener->get()).value_or(0);
    // One connection waits in the queue from the start. The backend's first accept takes it out,
    // which is how its readiness can be seen without asking it.
    auto queued = queue_own_connection(listener->get(), out.port);
    if (!queued) return out;
    // Read before the move below, which empties the local handle; the number itself stays the
    // same.
    out.listener = listener->get();
    out.socket =
        std::make_shared<HandedDownSocket>(HandedDownSocket{std::move(*listener), std::move(*queued)});
    return out;
  }
};

TEST(WaitForServer, WithAHandedDownSocketIsReadyAtTheBackendsFirstAcceptAndNotBefore) {
  struct Case {
    const char* name;
    // Empty: the backend never accepts.
    std::optional<std::chrono::milliseconds> accepts_after;
  };
  const Case cases[] = {{"accepts at once", 0ms}, {"accepts late", 400ms}, {"never accepts", std::nullopt}};
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.app);
    f.app->start(nullptr);
    HandedDown handed = HandedDown::open();
    ASSERT_TRUE(handed.socket) << c.name;
    // The backend's own copy, as the child holds it after the exec.
    UniqueFd backend_copy(::fcntl(handed.listener, F_DUPFD_CLOEXEC, 0));
    std::atomic<int64_t> accepted_at{0};
    std::jthread backend([&] {
      // The queued connection then stays where it is, and the wait has to run out.
      if (!c.accepts_after) return;
      std::this_thread::sleep_for(*c.accepts_after);
      // Accepts through the backend's own copy, which stays open whatever the wait does with the
      // shell's.
      UniqueFd accepted(::accept4(backend_copy.get(), nullptr, nullptr, SOCK_CLOEXEC));
      accepted_at = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    auto exit = std::make_shared<BackendExit>();
    test::FdCapture out(STDOUT_FILENO);
    test::FdCapture err(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    // The port listens from the start, and the check would call it someone
    // else's: neither may decide the readiness of a handed-down socket.
    const ListenerCheck never_asked = [](platform::App&, uint16_t) {
      // ADD_FAILURE marks the test as failed but lets the wait go on, so the streams are still
      // restored.
      ADD_FAILURE() << "the listener check was asked";
      return ListenerVerdict{PortHolder::backend, ""};
    };
    WaitedBackend waited{exit, pages::failure_page_url("/opt/kesta/desktop"), handed.socket};
    // The limit of 1500 ms leaves 1100 ms after the late accept at 400 ms, so only the case that
    // never accepts should run into it.
    wait_for_server(f.app, handed.port, f.starter, never_asked, ReadinessTiming{1500ms, 200ms, 2ms}, waited);
    const auto done_at = std::chrono::steady_clock::now();
    out.restore();
    err.restore();
    // Joined before accepted_at is read, so the thread has stored its final value.
    backend.join();
    const std::string address = "127.0.0.1:" + std::to_string(handed.port);
    const auto navigations = f.app->navigations();
    ASSERT_EQ(navigations.size(), 1u) << c.name;
    // The wait lets go of the shell's copies either way.
    EXPECT_FALSE(handed.socket->listener) << c.name;
    EXPECT_FALSE(handed.socket->queued) << c.name;
    if (c.accepts_after) {
      const auto accepted =
          std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(accepted_at));
      EXPECT_GE(done_at, accepted) << c.name;
      // Far sooner than one 200 ms probe.
      EXPECT_LT(done_at - accepted, 60ms) << c.name;
      EXPECT_EQ(navigations[0].url, "http://" + address) << c.name;
      EXPECT_EQ(out.lines(),
                (std::vector<std::string>{"Waiting for the Elixir server to start on " + address + "...",
                                          "Starting sidecar channel (heartbeat + desktop commands)..."}))
          << c.name;
      EXPECT_EQ(f.channel_starts, 1) << c.name;
    } else {
      EXPECT_GE(done_at - started, 1500ms) << c.name;
      EXPECT_EQ(navigations[0].url, pages::failure_page_url("/opt/kesta/desktop")) << c.name;
      EXPECT_EQ(err.lines(), (std::vector<std::string>{give_up_line(address)})) << c.name;
      EXPECT_EQ(f.channel_starts, 0) << c.name;
    }
  }
}

TEST(WaitForServer, WithAHandedDownSocketGivesUpAtOnceWhenTheBackendEnds) {
  Fixture f;
  ASSERT_TRUE(f.app);
  f.app->start(nullptr);
  HandedDown handed = HandedDown::open();
  ASSERT_TRUE(handed.socket);
  auto exit = std::make_shared<BackendExit>();
  std::jthread ender([&] {
    std::this_thread::sleep_for(200ms);
    exit->record({1, std::nullopt});
  });
  test::FdCapture err(STDERR_FILENO);
  const auto started = std::chrono::steady_clock::now();
  // Nobody accepts the queued connection, yet this process does hold the port, so the check would
  // name it the backend. The wait must not take that for readiness.
  wait_for_server(f.app, handed.port, f.starter, this_process_is_the_backend,
                  ReadinessTiming{60s, 200ms, 2ms},
                  WaitedBackend{exit, pages::failure_page_url("/opt/kesta/desktop"), handed.socket});
  const auto waited = std::chrono::steady_clock::now() - started;
  err.restore();
  // 200 ms until the end is recorded plus 500 ms of slack, against a limit of 60 s for the whole
  // wait.
  EXPECT_LT(waited, 700ms);
  const std::string address = "127.0.0.1:" + std::to_string(handed.port);
  EXPECT_EQ(err.lines(),
            (std::vector<std::string>{give_up_line(address),
                                      "error: the Elixir sidecar exited with status 1 before it listened"}));
  ASSERT_EQ(f.app->navigations().size(), 1u);
  EXPECT_EQ(f.app->navigations()[0].url, pages::failure_page_url("/opt/kesta/desktop"));
  EXPECT_EQ(f.channel_starts, 0);
}

}  // namespace
}  // namespace kesta::sidecar
