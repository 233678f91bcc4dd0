/*
 * Drives the shell's end of a Unix socket channel while the test plays the backend: connecting,
 * heartbeats, events, commands, reconnecting and quitting. The fixture starts the channel thread
 * with hooks that record printed lines and the thread's end in shared state under a mutex. Tests
 * accept connections, exchange lines and then compare what was printed. Clearing the running flag
 * stops a connecting thread before its next attempt, but a connected one ends at a failed write,
 * so the peer must close and something must still be sent. The reader is also run alone, on a
 * socket pair.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/unique_fd.h"
#include "channel/channel.h"
#include "channel/channel_threads.h"
#include "channel/commands.h"
#include "channel/events.h"
#include "channel/json_lines.h"
#include "channel/sender_slot.h"
#include "channel/socket_path.h"
#include "platform/headless/headless_platform.h"
#include "test_backend.h"

namespace kesta::channel {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using platform::headless::HeadlessNotifications;
using platform::headless::HeadlessPlatform;
using testing_support::BackendConnection;
using testing_support::Millis;
using testing_support::TempDir;
using testing_support::TestBackend;

const std::string HEARTBEAT(HEARTBEAT_LINE);
const std::string CONNECTED(CONNECTED_LINE);
const std::string LOST(LOST_LINE);

// What the detached channel thread shares with the test; it may outlive a
// failed test, so it owns its part.
struct Observed {
  std::mutex mutex;  // guards printed and ended
  std::condition_variable changed;
  std::vector<std::string> printed;
  bool ended = false;
};

// The count includes "." and "..", and for /proc/self/fd also the descriptor opendir itself holds.
// These extras are the same each time, so only a comparison of two counts means anything. A folder
// that cannot be opened counts as 0.
size_t count_entries(const char* folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Waits until `probe()` is true or `timeout` passes.
template <class Probe>
bool eventually(Probe probe, Millis timeout = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The probe runs at least once, even with a zero timeout. It may have effects of its own:
  // several callers send an event on each round.
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class Channel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    platform::AppBuilder builder;
    // The fixture keeps a pointer to the facility it hands to the app, so a test can see which
    // notifications a command has shown.
    m_notifications = std::make_shared<HeadlessNotifications>();
    builder.register_facility(std::string(NOTIFICATION_FACILITY), m_notifications);
    auto app = HeadlessPlatform().build(std::move(builder), config::ShellConfig{});
    ASSERT_TRUE(app);
    m_app = std::move(*app);
  }

  void TearDown() override {
    // End the channel thread from whatever state it is in: with the flag
    // clear it ends before its next attempt, or at its next failed write,
    // which an event after the peer has gone provokes.
    m_running->store(false);
    // The listener goes first and the accepted connections after it; closing those is what makes
    // the channel thread's next write fail.
    m_backend.reset();
    m_connections.clear();
    // Without a started thread nothing would ever set `ended`, and the wait would use up its whole
    // timeout and fail.
    if (m_started) {
      EXPECT_TRUE(eventually([&] {
        send_channel_event("teardown", json::object());
        return ended();
      })) << "the channel thread did not end";
    }
    // The sender slot is a global shared by all tests in the process, so it is emptied once the
    // thread is done with it.
    CHANNEL_SENDER.empty();
  }

  // A test may choose the intervals and the socket path; the flag and both hooks are always
  // replaced by the fixture's. The hooks capture the shared state by value and not `this`, because
  // the thread can call them after the fixture has been destroyed.
  void start(ChannelOptions options = {}) {
    if (!options.socket_path) options.socket_path = [path = m_dir.socket_path()] { return path; };
    options.running = m_running;
    options.print = [observed = m_observed](std::string_view line) {
      std::lock_guard lock(observed->mutex);
      observed->printed.emplace_back(line);
      observed->changed.notify_all();
    };
    options.on_end = [observed = m_observed] {
      std::lock_guard lock(observed->mutex);
      observed->ended = true;
      observed->changed.notify_all();
    };
    start_channel(m_app, std::move(options));
    m_started = true;
  }

  void listen() {
    // The new backend is constructed before the old one is destroyed, and both use the same path,
    // so a test that listens a second time must stop the old one first.
    m_backend = std::make_unique<TestBackend>(m_dir.socket_path());
    ASSERT_TRUE(m_backend->listening());
  }

  BackendConnection& accept(Millis timeout = 3000ms) {
    auto connection = m_backend->accept(timeout);
    EXPECT_TRUE(connection) << "the shell did not connect";
    // A reference must be returned, so a timeout can only leave by an exception, which gtest
    // reports as a failure of the test.
    if (!connection) throw std::runtime_error("no connection");
    // Held through unique_ptr so that references given out earlier stay valid when the vector
    // grows. The connection stays open until a test closes it or clears the vector.
    m_connections.push_back(std::make_unique<BackendConnection>(std::move(*connection)));
    return *m_connections.back();
  }

  // Returns a copy made under the lock, since the channel thread may append at any moment.
  std::vector<std::string> printed() {
    std::lock_guard lock(m_observed->mutex);
    return m_observed->printed;
  }
  // `count` is a total since the start, not a number of new lines: after one connection and its
  // loss it is 2. The predicate is tested before waiting, so lines already printed count.
  bool wait_printed(size_t count, Millis timeout = 3000ms) {
    std::unique_lock lock(m_observed->mutex);
    return m_observed->changed.wait_for(lock, timeout, [&] { return m_observed->printed.size() >= count; });
  }
  bool ended() {
    std::lock_guard lock(m_observed->mutex);
    return m_observed->ended;
  }
  bool wait_ended(Millis timeout) {
    std::unique_lock lock(m_observed->mutex);
    return m_observed->changed.wait_for(lock, timeout, [&] { return m_observed->ended; });
  }

  TempDir m_dir;
  // Shared with the channel thread, which may still read the flag after the fixture is gone.
  std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Observed> m_observed = std::make_shared<Observed>();
  std::shared_ptr<HeadlessNotifications> m_notifications;
  platform::AppHandle m_app;
  std::unique_ptr<TestBackend> m_backend;
  std::vector<std::unique_ptr<BackendConnection>> m_connections;
  // Tells TearDown whether there is a thread to wait for.
  bool m_started = false;
};

TEST_F(Channel, FirstLineIsAHeartbeatAndHeartbeatsComeTenTimesASecond) {
  listen();
  start();  // the real intervals
  auto& backend = accept();
  EXPECT_EQ(backend.read_line(), HEARTBEAT);
  // Read without waiting: the test relies on the message being printed before the first heartbeat
  // reaches the backend.
  EXPECT_EQ(printed(), std::vector<std::string>{CONNECTED});

  auto until = std::chrono::steady_clock::now() + 1s;
  int heartbeats = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Each read waits only for what is left of the second, so the loop cannot run far past its
    // end.
    auto line =
        backend.read_line(std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now()));
    if (!line) break;
    EXPECT_EQ(*line, HEARTBEAT);
    ++heartbeats;
  }
  // Ten beats are due in one second; two either way allow for the window's position between beats
  // and for a busy machine.
  EXPECT_GE(heartbeats, 8);
  EXPECT_LE(heartbeats, 12);
}

TEST_F(Channel, EventsFromSeveralThreadsArriveInOrderAsWholeLines) {
  listen();
  start(ChannelOptions{.heartbeat_interval = 1ms});
  auto& backend = accept();
  // An accepted connection does not yet mean that the shell can queue events, and an event sent
  // before that is dropped. The wait keeps the first ones from getting lost.
  ASSERT_TRUE(eventually([] { return CHANNEL_SENDER.has_producer(); }));

  constexpr int SENDERS = 3;
  constexpr int EVENTS = 400;
  std::vector<std::thread> senders;
  for (int s = 0; s < SENDERS; ++s) {
    senders.emplace_back([s] {
      for (int i = 0; i < EVENTS; ++i) {
        // Some events are large, so that lines leave in several writes.
        std::string padding(i % 50 == 0 ? 200000 : 10, 'p');
        // The id carries both the sender and its counter: "2:17" is event 17 of sender 2.
        send_channel_event("menu_click",
                           json{{"id", std::to_string(s) + ":" + std::to_string(i)}, {"pad", padding}});
      }
    });
  }
  // The number expected next from each sender. Order is promised per sender only, as the threads
  // interleave freely: "2:17" is right when next[2] is 17, whatever the others have sent.
  std::vector<int> next(SENDERS, 0);
  for (int received = 0; received < SENDERS * EVENTS; ++received) {
    auto line = backend.read_event(10000ms);
    ASSERT_TRUE(line) << "after " << received << " events";
    auto event = json::parse(*line);  // a whole line is a whole JSON text
    ASSERT_EQ(event["type"], "event");
    const auto& id = event["payload"]["id"].get_ref<const std::string&>();
    int s = std::stoi(id.substr(0, id.find(':')));
    int i = std::stoi(id.substr(id.find(':') + 1));
    ASSERT_EQ(i, next[s]) << "sender " << s << " out of order";
    ++next[s];
  }
  for (auto& thread : senders) thread.join();
}

TEST_F(Channel, ReconnectsAtOnceAfterThePeerCloses) {
  listen();
  start(ChannelOptions{.heartbeat_interval = 20ms, .connect_retry_delay = 5s});
  auto& first = accept();
  ASSERT_EQ(first.read_line(), HEARTBEAT);
  first.close();
  // The retry delay is long: only an immediate first attempt can make it.
  auto& second = accept(2000ms);
  EXPECT_EQ(second.read_line(), HEARTBEAT);
  EXPECT_EQ(printed(), (std::vector<std::string>{CONNECTED, LOST, CONNECTED}));
}

TEST_F(Channel, SaysNothingWhileNobodyListensAndConnectsOnceItDoes) {
  start(ChannelOptions{.connect_retry_delay = 10ms});
  // At 10 ms per retry this leaves room for up to about thirty failed attempts, none of which may
  // print.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(printed().empty());
  listen();
  auto& backend = accept();
  EXPECT_EQ(backend.read_line(), HEARTBEAT);
  EXPECT_EQ(printed(), std::vector<std::string>{CONNECTED});
}

TEST_F(Channel, QuitWhileConnectingEndsWithinOneRetryDelayWithoutOutput) {
  start();  // the real retry delay; nobody listens
  std::this_thread::sleep_for(150ms);
  auto cleared = std::chrono::steady_clock::now();
  m_running->store(false);
  ASSERT_TRUE(wait_ended(2000ms));
  auto took = std::chrono::steady_clock::now() - cleared;
  // One retry delay, plus room for a loaded machine.
  EXPECT_LT(took, CONNECT_RETRY_DELAY + 150ms);
  EXPECT_TRUE(printed().empty());
}

TEST_F(Channel, QuitWhileConnectedStopsHeartbeatsAndEndsSilentlyAtTheNextFailedWrite) {
  listen();
  start(ChannelOptions{.heartbeat_interval = 10ms, .connect_retry_delay = 1ms});
  auto& backend = accept();
  ASSERT_EQ(backend.read_line(), HEARTBEAT);
  m_running->store(false);
  // At most the heartbeats already queued or one interval late arrive.
  std::this_thread::sleep_for(50ms);
  // Drains what was still on its way. The interval is 10 ms, so a gap of 20 ms means that the
  // beats have stopped.
  while (backend.read_line(20ms)) {
  }
  EXPECT_FALSE(backend.read_line(150ms)) << "heartbeats go on after the flag was cleared";

  // Events are still written while the connection lasts.
  send_channel_event("menu_click", json{{"id", "late"}});
  // Compared as text, which works because nlohmann::json writes object keys in sorted order: name,
  // payload, type.
  EXPECT_EQ(backend.read_line(), R"({"name":"menu_click","payload":{"id":"late"},"type":"event"})");

  backend.close();
  // With the heartbeats stopped only an event causes a write, and the write happens on another
  // thread after the call returns. Sending is therefore repeated until a write has failed and the
  // thread has ended.
  EXPECT_TRUE(eventually([&] {
    send_channel_event("menu_click", json{{"id", "x"}});
    return ended();
  }));
  EXPECT_FALSE(m_backend->accept(100ms)) << "no new connection after quitting";
  EXPECT_EQ(printed(), std::vector<std::string>{CONNECTED}) << "no loss message while quitting";
}

TEST_F(Channel, BackendThatExitsAndComesBack) {
  listen();
  start(ChannelOptions{.heartbeat_interval = 10ms, .connect_retry_delay = 10ms});
  accept().read_line();
  m_connections.clear();
  m_backend->stop();
  // The two lines are CONNECTED and LOST; waiting for them makes sure the loss was noticed before
  // the silence is measured.
  ASSERT_TRUE(wait_printed(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(printed(), (std::vector<std::string>{CONNECTED, LOST})) << "attempts while it is gone are silent";

  // Sent while there is no connection. It must be dropped and not kept for the next backend, which
  // the read after reconnecting checks.
  send_channel_event("menu_click", json{{"id", "while gone"}});
  listen();
  auto& again = accept();
  EXPECT_EQ(again.read_line(), HEARTBEAT);
  EXPECT_EQ(again.read_event(200ms), std::nullopt) << "an event sent without a connection is not sent later";
  EXPECT_EQ(printed(), (std::vector<std::string>{CONNECTED, LOST, CONNECTED}));
}

TEST_F(Channel, BackendThatStopsReadingBlocksNobody) {
  listen();
  start(ChannelOptions{.heartbeat_interval = 5ms});
  auto& backend = accept();
  ASSERT_TRUE(eventually([] { return CHANNEL_SENDER.has_producer(); }));
  // Far more than the socket buffers hold; every send returns at once.
  const std::string padding(16 * 1024, 'p');
  // 120 events of 16 KiB each come to nearly 2 MB, all sent while the backend reads nothing.
  constexpr int EVENTS = 120;
  for (int i = 0; i < EVENTS; ++i)
    send_channel_event("menu_click", json{{"id", std::to_string(i)}, {"pad", padding}});
  // The test sends nothing more after this point, so any growth of the queue comes from
  // heartbeats. Ten more at 5 ms each take about 50 ms and show that the stalled write does not
  // hold up their source.
  int64_t before = CHANNEL_SENDER.pending();
  EXPECT_TRUE(eventually([&] { return CHANNEL_SENDER.pending() >= before + 10; }))
      << "heartbeats are no longer queued";

  // Once the backend reads again, everything arrives in order.
  for (int i = 0; i < EVENTS; ++i) {
    // The heartbeats queued in between are passed over, so the ids must run from 0 to 119 without
    // a gap.
    auto line = backend.read_event(10000ms);
    ASSERT_TRUE(line);
    ASSERT_EQ(json::parse(*line)["payload"]["id"], std::to_string(i));
  }
}

TEST_F(Channel, CommandsAreExecutedAndAnsweredOverTheSocket) {
  listen();
  start(ChannelOptions{.heartbeat_interval = 20ms});
  auto& backend = accept();
  ASSERT_TRUE(eventually([] { return CHANNEL_SENDER.has_producer(); }));
  // A command in pieces, with CRLF, then junk, then two commands in one write.
  backend.write(R"({"type":"command",)");
  backend.write(R"("name":"Notify"})"
                "\r\n");
  // Text that is not JSON, a message that is no command and an empty line get no answer, and none
  // of them ends the reader.
  backend.write("not json\n{\"type\":\"heartbeat\"}\n\n");
  backend.write(R"({"type":"command","name":"notify","payload":{"title":"T","body":"B"}})"
                "\n"
                R"({"type":"command","name":"a","name":"b"})"
                "\n");
  // Names are matched with their case: "Notify" is unknown, while "notify" in the next write shows
  // a notification.
  EXPECT_EQ(backend.read_event(),
            R"({"name":"error","payload":{"message":"Unknown desktop command: Notify"},"type":"event"})");
  // The object repeats the key "name", and the parser keeps the last value, so the answer speaks
  // of b and not a.
  EXPECT_EQ(backend.read_event(),
            R"({"name":"error","payload":{"message":"Unknown desktop command: b"},"type":"event"})");
  // No wait is needed: commands are executed in the order they arrive, and the answer to the one
  // after notify has already been read.
  auto shown = m_notifications->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "T");
  EXPECT_EQ(shown[0].body, "B");

  // A last command without a line feed is read when the backend stops writing.
  backend.write(R"({"type":"command","name":"last"})");
  ::shutdown(backend.fd(), SHUT_WR);
  EXPECT_EQ(backend.read_event(),
            R"({"name":"error","payload":{"message":"Unknown desktop command: last"},"type":"event"})");
}

TEST_F(Channel, BytesThatAreNotUtf8EndTheReaderWhileHeartbeatsGoOn) {
  listen();
  start(ChannelOptions{.heartbeat_interval = 10ms});
  auto& backend = accept();
  ASSERT_TRUE(eventually([] { return CHANNEL_SENDER.has_producer(); }));
  // The byte FF cannot occur in UTF-8. All three lines leave in one write, so "after" may already
  // be in the reader's buffer when the bad line is met and must still not be executed, while
  // "before" must be answered.
  backend.write(
      "{\"type\":\"command\",\"name\":\"before\"}\n{\"type\":\"command\",\"name\":\"x\xff\"}\n"
      "{\"type\":\"command\",\"name\":\"after\"}\n");
  EXPECT_EQ(backend.read_event(),
            R"({"name":"error","payload":{"message":"Unknown desktop command: before"},"type":"event"})");
  EXPECT_EQ(backend.read_event(300ms), std::nullopt) << "a command after the bad line was executed";
  // The end of the reader does not count as a lost connection: beats go on over the same socket.
  EXPECT_EQ(backend.read_line(), HEARTBEAT);
}

TEST_F(Channel, TmpdirTooLongForASocketAddressNeverConnectsAndSaysNothing) {
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  std::string saved_value = saved != nullptr ? saved : "";
  // A hundred characters push the whole path beyond what sun_path can hold, while the test
  // folder's own part still fits.
  std::string long_dir = m_dir.path() + "/" + std::string(100, 'd');
  // A listener where a silently cut-off path would lead: the first 107 bytes
  // of the full path name a socket inside the test folder.
  std::string full_path = long_dir + "/desktop_heartbeat_kesta.sock";
  sockaddr_un address{};
  // One byte of sun_path is kept for the terminating NUL.
  const size_t fits = sizeof(address.sun_path) - 1;
  ASSERT_GT(full_path.size(), fits);
  std::string cut_path = full_path.substr(0, fits);
  // With the cut inside the run of d's, the shortened path is a plain name in the existing test
  // folder, where bind can create it.
  ASSERT_LT(m_dir.path().size() + 1, fits) << "the cut must fall inside the long folder name";
  // Non-blocking, so that the accept at the end returns at once when nobody has connected.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, cut_path.data(), cut_path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);

  ::setenv("TMPDIR", long_dir.c_str(), 1);
  // The environment is read by the channel thread itself.
  start(ChannelOptions{.connect_retry_delay = 5ms, .socket_path = channel_socket_path});
  std::this_thread::sleep_for(200ms);
  m_running->store(false);
  // The thread reads the environment, so TMPDIR is put back only after waiting for it to end;
  // changing the environment while another thread reads it is a data race.
  EXPECT_TRUE(wait_ended(2000ms));
  if (saved != nullptr) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(printed().empty());
  UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
  EXPECT_FALSE(accepted.valid()) << "the shell connected to a cut-off socket path";
}

TEST_F(Channel, ListenerOfAnotherUserIsRefusedAndRetried) {
  constexpr uid_t NOBODY = 65534;
  ASSERT_EQ(::geteuid(), 0u) << "this test needs to run as root to listen as another user";
  // The child gives up root before it binds, so the folder must let any user create the socket
  // file.
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0777), 0);
  // The child reports through this pipe: one byte once it listens, then one byte with the number
  // of connections it accepted.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the parent has threads.
    ::close(report[0]);
    // The group must change first, since after setuid the process no longer has the right to
    // change it.
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    UniqueFd listener = testing_support::listen_at(m_dir.socket_path());
    if (!listener) ::_exit(3);
    ::write(report[1], "L", 1);
    int accepted = 0;
    // In 600 ms, at 20 ms per retry, about thirty attempts are possible; the test asks for five,
    // which leaves room for a slow machine.
    auto deadline = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!testing_support::wait_readable(listener.get(), 50ms)) continue;
      int fd = ::accept(listener.get(), nullptr, nullptr);
      if (fd >= 0) {
        ++accepted;
        ::close(fd);
      }
    }
    // Capped so that the count fits the single byte sent: 300 is reported as 255 and does not wrap
    // to 44.
    unsigned char count = static_cast<unsigned char>(accepted > 255 ? 255 : accepted);
    ::write(report[1], &count, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  // The parent has closed its own write end, so if the child exits early the reads below return 0
  // and fail the test instead of blocking.
  UniqueFd from_child(report[0]);
  char ready = 0;
  ASSERT_EQ(::read(from_child.get(), &ready, 1), 1) << "the other user's listener did not start";
  start(ChannelOptions{.connect_retry_delay = 20ms});
  unsigned char accepted = 0;
  // Blocks until the child's listening time is over, which also gives the shell its time for
  // retries.
  ASSERT_EQ(::read(from_child.get(), &accepted, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_GE(accepted, 5) << "the shell gave up retrying";
  EXPECT_TRUE(printed().empty()) << "the shell took the other user's listener for the backend";
  // A refused connection must not become the target for events either.
  EXPECT_FALSE(CHANNEL_SENDER.has_producer());
}

TEST_F(Channel, AThousandReconnectionsLeakNoThreadOrDescriptor) {
  listen();
  // Warm up once, so that lazily created process-wide resources exist
  // before counting.
  start(ChannelOptions{.heartbeat_interval = 1ms, .connect_retry_delay = 1ms});
  accept().read_line();
  m_connections.clear();
  ASSERT_TRUE(wait_printed(2));
  m_connections.clear();
  std::this_thread::sleep_for(50ms);
  // Baseline taken after one full connection and loss. The listener is still up, so the shell may
  // already be connecting again and the counts can include a live connection.
  size_t fds_before = count_entries("/proc/self/fd");
  size_t threads_before = count_entries("/proc/self/task");

  constexpr size_t CYCLES = 1000;
  for (size_t i = 0; i < CYCLES; ++i) {
    // The connection is a local of the loop body, so it closes at the end of each round, right
    // after being accepted.
    auto connection = m_backend->accept(3000ms);
    ASSERT_TRUE(connection) << "cycle " << i;
    // The peer goes at once; the next heartbeat's write fails.
  }
  // Each cycle prints one CONNECTED and one LOST: with the two lines of the warm-up, 2 + 2 * 1000
  // = 2002.
  ASSERT_TRUE(wait_printed(2 + 2 * CYCLES, 10000ms));
  m_backend->stop();
  // Polled, because the last connection's threads and descriptors go away a little after its loss
  // is printed. With the listener stopped none may be left over, so the counts must come down to
  // the baseline or below.
  EXPECT_TRUE(eventually([&] {
    return count_entries("/proc/self/fd") <= fds_before && count_entries("/proc/self/task") <= threads_before;
  })) << "descriptors "
      << count_entries("/proc/self/fd") << " (before " << fds_before << "), threads "
      << count_entries("/proc/self/task") << " (before " << threads_before << ")";
  auto lines = printed();
  // The messages must alternate strictly: an even index is a connection, an odd one its loss.
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], i % 2 == 0 ? CONNECTED : LOST) << i;
}

// The reader on its own, over a socket pair: a last line without a line feed
// is a command when the backend ends the stream, but not when the connection
// breaks in the middle of it.
TEST(Reader, AnUnfinishedLastLineCountsAtTheEndOfTheStreamButNotAfterAReset) {
  struct Case {
    const char* name;
    bool reset;
    // The command names handed to the callback, in order.
    std::vector<std::string> executed;
  };
  const Case cases[] = {
      {"end of stream", false, {"whole", "unfinished"}},
      {"connection reset", true, {"whole"}},
  };
  // The app needs no facilities, since the callback below only records names and nothing acts on
  // the commands.
  auto app = HeadlessPlatform().build(platform::AppBuilder{}, config::ShellConfig{});
  ASSERT_TRUE(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd shell_end(pair[0]);
    UniqueFd backend_end(pair[1]);
    if (c.reset) {
      // A socket closed with bytes it never read resets the connection: the
      // shell reads what was sent, then gets ECONNRESET instead of the end.
      ASSERT_TRUE(write_all(shell_end.get(), HEARTBEAT + "\n"));
    }
    ASSERT_TRUE(write_all(backend_end.get(), R"({"type":"command","name":"whole"})"
                                             "\n"
                                             R"({"type":"command","name":"unfinished"})"));
    // Closed before the reader starts, so everything it will see is already in the socket. The
    // reader can then run on this thread and return by itself.
    backend_end.reset();
    std::vector<std::string> executed;
    // Ownership of the descriptor passes to the reader, so shell_end is not used again.
    run_reader(std::move(shell_end), *app,
               [&](platform::App&, std::string_view name, const json&) { executed.emplace_back(name); });
    EXPECT_EQ(executed, c.executed);
  }
}

}  // namespace
}  // namespace kesta::channel
