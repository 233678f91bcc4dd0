/*
 * Exercises SingleInstanceFacility mostly within one process: facilities share a private folder
 * and an identifier, so the first to start listens on the socket and a later one hands its launch
 * over. Each start gets an application of its own, whose recorded exit status tells whether that
 * launch would have ended. Received collects what the listener passes to the handler, and tests
 * wait on it because delivery may come after start has returned. Forked children acting as the
 * user nobody play foreign listeners and clients, so those cases need root. Standard error is
 * captured where the message is part of the behaviour.
 */
#include "shell/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/unique_fd.h"
#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "shell/shell_test_support.h"
#include "support/scoped_env.h"

namespace kesta::shell {
namespace {

using test::ScopedEnv;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessPlatform;
using test::split_lines;
using test::TempDir;

// Names both files in the folder: app.test.sock for the socket and app.test.lock for the lock.
constexpr const char* IDENTIFIER = "app.test";

// Launches that reached a running instance's handler.
class Received {
 public:
  // The handler keeps a plain pointer to this object, so a Received has to outlive the facility it
  // is given to. The tests get this by declaring it first.
  SecondLaunchHandler handler() {
    return [this](platform::App& app, const SecondLaunch& launch) {
      handle_second_instance(app, launch);
      // Taken only after the real handler has run, so a waiter that sees the launch also knows
      // that its handling is finished.
      std::lock_guard lock(m_mutex);
      m_launches.push_back(launch);
      m_changed.notify_all();
    };
  }
  // Returns false when fewer than `count` launches have arrived in time. The predicate also counts
  // launches that came before the wait began, so an early notification is not lost.
  bool wait_for(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_launches.size() >= count; });
  }
  // Returns a copy, because the listener may append while the caller is still looking at the
  // result.
  std::vector<SecondLaunch> launches() {
    std::lock_guard lock(m_mutex);
    return m_launches;
  }

 private:
  std::mutex m_mutex;  // guards m_launches
  std::condition_variable m_changed;
  std::vector<SecondLaunch> m_launches;
};

// Builds an application with no facility registered, so that a test can call a facility's start
// itself and look at the result.
platform::AppHandle empty_app() {
  auto config = config::make_shell_config();
  EXPECT_TRUE(config);
  HeadlessPlatform platform;
  auto app = platform.build(platform::AppBuilder{}, std::move(*config));
  EXPECT_TRUE(app);
  return *app;
}

// The zeroed structure and the copy of at most one byte less than the field keep the path
// terminated. A longer path would be cut off silently, so callers must pass short ones.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// Falls back to 65534 when the user database has no such entry. The children below use the same
// number as their group.
uid_t nobody_uid() {
  passwd* entry = ::getpwnam("nobody");
  return entry ? entry->pw_uid : 65534;
}

class SingleInstanceFixture : public ::testing::Test {
 protected:
  // TempDir leaves its path empty when mkdtemp fails. Without this check the socket would be
  // placed directly under the root folder.
  void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }

  // Without `launch` the facility describes the launch by this test process's own arguments. The
  // one-second exchange timeout bounds how long a silent peer can hold up the listener, well
  // inside the five seconds that tests wait.
  std::shared_ptr<SingleInstanceFacility> make(SecondLaunchHandler handler,
                                               std::optional<SecondLaunch> launch = std::nullopt) {
    SingleInstanceOptions options;
    options.directory = m_dir.path();
    options.launch = std::move(launch);
    options.exchange_timeout = 1s;
    return std::make_shared<SingleInstanceFacility>(IDENTIFIER, std::move(handler), options);
  }

  // Spelled out here and not asked of the facility, so that a change of the file name shows up as
  // a failure.
  std::string socket_path() const { return m_dir / (std::string(IDENTIFIER) + ".sock"); }

  // Starts `facility` in an application of its own and keeps both.
  Result<void> start(const std::shared_ptr<SingleInstanceFacility>& facility) {
    auto app = empty_app();
    m_apps.push_back(app);
    return facility->start(*app);
  }
  // Refers to the application of the latest start. A test that needs an earlier one must take the
  // reference before the next start; it stays valid as m_apps grows, because the vector moves
  // handles and not applications.
  HeadlessApp& last_app() { return HeadlessPlatform::of(*m_apps.back()); }

  // Declared before m_apps, so the applications are gone before the folder is removed.
  TempDir m_dir;
  std::vector<platform::AppHandle> m_apps;
};

TEST_F(SingleInstanceFixture, FirstLaunchListensOnAUserOnlySocket) {
  Received received;
  auto first = make(received.handler());
  ASSERT_TRUE(start(first));
  EXPECT_EQ(first->role(), InstanceRole::Running);
  EXPECT_EQ(first->socket_path(), socket_path());
  struct stat info {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Mode 0600 lets only the owner connect. lstat inspects the file itself, so a link to a suitable
  // socket would not pass.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_FALSE(last_app().exit_status());
}

TEST_F(SingleInstanceFixture, SecondLaunchHandsOverAndEndsWithStatusZero) {
  Received received;
  auto first = make(received.handler());
  ASSERT_TRUE(start(first));
  HeadlessApp& running = last_app();

  // The argument with a space and the empty last one show that the hand-over keeps the boundaries
  // between arguments.
  SecondLaunch launch{{"/opt/kesta/kesta", "--open", "a file", ""}, "/home/someone/work"};
  Received never;
  auto second = make(never.handler(), launch);
  // The build must go no further than this facility in the second launch.
  EXPECT_FALSE(start(second));
  // A failed start is the normal end of a second launch. The role and the status 0 tell it apart
  // from a refusal.
  EXPECT_EQ(second->role(), InstanceRole::HandedOver);
  EXPECT_EQ(last_app().exit_status(), 0);

  ASSERT_TRUE(received.wait_for(1, 5s));
  EXPECT_THAT(received.launches(), ::testing::ElementsAre(launch));
  // The running instance does nothing with it: no navigation, no task for
  // the main thread, no exit.
  EXPECT_TRUE(running.navigations().empty());
  EXPECT_EQ(running.pump(), 0u);
  EXPECT_FALSE(running.exit_status());
  EXPECT_TRUE(never.launches().empty());
}

TEST_F(SingleInstanceFixture, SecondLaunchHandsOverItsOwnArgumentsByDefault) {
  Received received;
  auto first = make(received.handler());
  ASSERT_TRUE(start(first));
  auto second = make(nullptr);
  EXPECT_FALSE(start(second));
  ASSERT_TRUE(received.wait_for(1, 5s));
  // Both facilities live in this test process, so its own launch is what must arrive.
  auto own = current_launch();
  ASSERT_TRUE(own);
  EXPECT_EQ(received.launches().front(), *own);
}

TEST_F(SingleInstanceFixture, StaleSocketIsRemovedAndTakenOver) {
  {
    // A socket file that nobody listens on, as a killed instance leaves it.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    // The socket is bound but never listens. Closing the descriptor leaves the file behind, since
    // only unlink removes it, and a connection attempt is then refused.
    auto address = address_of(socket_path());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  Received received;
  auto first = make(received.handler());
  ASSERT_TRUE(start(first));
  EXPECT_EQ(first->role(), InstanceRole::Running);

  // A second launch proves that the replaced socket is really being served and not just present.
  auto second = make(nullptr, SecondLaunch{{"x"}, "/"});
  EXPECT_FALSE(start(second));
  EXPECT_TRUE(received.wait_for(1, 5s));
}

TEST_F(SingleInstanceFixture, StopRemovesTheSocketSoTheNextLaunchRuns) {
  auto first = make(nullptr);
  ASSERT_TRUE(start(first));
  first->stop();
  // symlink_status looks at the name itself, so even a dangling link left behind would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
  auto next = make(nullptr);
  ASSERT_TRUE(start(next));
  EXPECT_EQ(next->role(), InstanceRole::Running);
}

TEST_F(SingleInstanceFixture, StopLeavesASocketThatIsNoLongerItsOwn) {
  auto first = make(nullptr);
  ASSERT_TRUE(start(first));
  // Someone else's rendezvous now stands under the same name.
  ASSERT_EQ(::unlink(socket_path().c_str()), 0);
  UniqueFd other(::socket(AF_UNIX, SOCK_STREAM, 0));
  auto address = address_of(socket_path());
  // Same name, different file: stop() must notice that the socket at its path is not the one it
  // bound, or it would cut off another instance.
  ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  first->stop();
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket_path())));
}

struct NotASocketCase {
  const char* name;
  // Puts the obstacle at `path`; `folder` is for a case that needs a second name beside it.
  void (*make)(const std::string& path, const std::string& folder);
};

// Adds the parameter to the existing fixture, so that the folder, make and start are shared with
// the plain tests.
class SingleInstanceNotASocket : public SingleInstanceFixture,
                                 public ::testing::WithParamInterface<NotASocketCase> {};

TEST_P(SingleInstanceNotASocket, RunsUnguardedWithOneLineOnStandardError) {
  GetParam().make(socket_path(), m_dir.path());
  // Taken before start, to show later that the obstacle was not replaced by something of another
  // kind.
  auto before = fs::symlink_status(socket_path()).type();
  auto facility = make(nullptr);
  std::string errors;
  {
    test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
    // An obstacle is no reason to end the launch: start succeeds and the program goes on without a
    // socket of its own.
    EXPECT_TRUE(start(facility));
    errors = capture.release();
  }
  EXPECT_EQ(facility->role(), InstanceRole::Unguarded);
  EXPECT_FALSE(last_app().exit_status());
  auto lines = split_lines(errors);
  ASSERT_EQ(lines.size(), 1u) << errors;
  EXPECT_EQ(lines[0], "single instance: " + socket_path() +
                          " exists and is not a socket; running without single-instance behaviour");
  // What was there is left alone.
  EXPECT_EQ(fs::symlink_status(socket_path()).type(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SingleInstanceNotASocket,
    ::testing::Values(NotASocketCase{"RegularFile", [](const std::string& path,
                                                       const std::string&) { std::ofstream(path) << "x"; }},
                      NotASocketCase{"Folder", [](const std::string& path,
                                                  const std::string&) { fs::create_directory(path); }},
                      // A link is not followed, even to a real socket.
                      NotASocketCase{"SymbolicLink",
                                     [](const std::string& path, const std::string& folder) {
                                       fs::create_symlink(folder + "/elsewhere.sock", path);
                                     }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SingleInstanceFixture, TooLongASocketPathRunsUnguarded) {
  SingleInstanceOptions options;
  // The 120 letters alone exceed the 108 bytes that Linux gives sun_path, whatever the temporary
  // folder is called.
  options.directory = m_dir.path() + "/" + std::string(120, 'd');
  auto facility = std::make_shared<SingleInstanceFacility>(IDENTIFIER, nullptr, options);
  test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
  EXPECT_TRUE(start(facility));
  EXPECT_THAT(capture.release(),
              ::testing::HasSubstr("is too long; running without single-instance behaviour"));
  EXPECT_EQ(facility->role(), InstanceRole::Unguarded);
}

// A process of another user (nobody) that binds and listens on the socket
// path; `switch_before_listen` makes root bind it first, so that only the
// listener, not the file, belongs to nobody. It reports how many bytes it
// received on the first connection, then waits to be killed.
class ForeignListener {
 public:
  // Two pipes link the child to the test: `ready` carries one byte once the child listens,
  // `report` one byte with the count for the first connection. The constructor returns only after
  // the first has arrived or the child has given up.
  ForeignListener(const std::string& path, bool switch_before_listen) {
    int ready[2];
    int report[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(report), 0);
    // Looked up before the fork, because the lookup may take locks or allocate memory, which a
    // forked child should avoid.
    uid_t nobody = nobody_uid();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(report[0]);
      // The group goes first, since after setuid the process would no longer be allowed to change
      // it.
      if (!switch_before_listen && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = address_of(path);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
      // The file was created by root and stays root's. The kernel notes a listener's credentials
      // at listen(), so a client that asks who its peer is learns of nobody.
      if (switch_before_listen && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
      if (::listen(fd, 8) != 0) ::_exit(5);
      char go = 'r';
      if (::write(ready[1], &go, 1) != 1) ::_exit(6);
      int connection = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      ssize_t total = 0;
      ssize_t n = 0;
      while (connection >= 0 && (n = ::read(connection, buffer, sizeof buffer)) > 0) total += n;
      // Limited to 100 so that the number fits a char: 40 bytes are reported as 40, 5000 as 100.
      char count = static_cast<char>(total > 100 ? 100 : total);
      if (::write(report[1], &count, 1) != 1) ::_exit(7);
      while (true) ::pause();
    }
    ::close(ready[1]);
    ::close(report[1]);
    m_report = report[0];
    char go = 0;
    // If the child exited early, no write end is left open, as the parent has closed its own copy
    // above. read then returns 0 and m_ready is false, where the test would otherwise hang.
    m_ready = ::read(ready[0], &go, 1) == 1;
    ::close(ready[0]);
  }
  // A child that got as far as reporting pauses for good, so it has to be killed. waitpid then
  // collects it and no zombie stays behind.
  ~ForeignListener() {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    ::close(m_report);
  }
  bool ready() const { return m_ready; }
  // Bytes received on the first connection, once it has been closed.
  int received_bytes() {
    // Blocks until the child has seen a connection open and close, and the child reports only
    // once. Call it a single time, after a launch has connected; -1 means that no report came.
    char count = -1;
    return ::read(m_report, &count, 1) == 1 ? count : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_report = -1;
  bool m_ready = false;
};

TEST_F(SingleInstanceFixture, SocketOfAnotherUserLeavesTheLaunchRunningUnguarded) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to act as another user";
  // nobody must be able to create its socket here.
  fs::permissions(m_dir.path(), fs::perms::all);
  // The child changes user before bind, so here the socket file itself is nobody's and its owner
  // is enough to give it away.
  ForeignListener foreign(socket_path(), false);
  ASSERT_TRUE(foreign.ready());
  auto facility = make(nullptr);
  std::string errors;
  {
    test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
    EXPECT_TRUE(start(facility));
    errors = capture.release();
  }
  EXPECT_EQ(facility->role(), InstanceRole::Unguarded);
  EXPECT_FALSE(last_app().exit_status());
  EXPECT_EQ(errors, "single instance: " + socket_path() +
                        " belongs to another user; running without single-instance behaviour\n");
}

TEST_F(SingleInstanceFixture, ListenerOfAnotherUserIsHandedNothing) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to act as another user";
  // Root binds inside the closed folder and only then becomes nobody. The check of the file's
  // owner therefore passes, and only a check of the listener can stop the hand-over.
  ForeignListener foreign(socket_path(), true);
  ASSERT_TRUE(foreign.ready());
  struct stat info {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0);
  ASSERT_EQ(info.st_uid, ::geteuid()) << "the file itself must look like ours";
  auto facility = make(nullptr, SecondLaunch{{"secret"}, "/private"});
  std::string errors;
  {
    test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
    EXPECT_TRUE(start(facility));
    errors = capture.release();
  }
  EXPECT_EQ(facility->role(), InstanceRole::Unguarded);
  EXPECT_FALSE(last_app().exit_status());
  EXPECT_EQ(errors, "single instance: the instance listening on " + socket_path() +
                        " belongs to another user; running without single-instance behaviour\n");
  // Zero and not -1: the facility did connect, and closed again without sending a byte of the
  // launch.
  EXPECT_EQ(foreign.received_bytes(), 0);
}

// Connects to `path` as nobody, sends `frame`, and returns the number of
// bytes it was answered with (-1 when it could not connect).
int connect_as_nobody(const std::string& path, const std::string& frame) {
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  // The lookup comes before the fork here too, as the process being copied already has a listener
  // at work that might hold a lock.
  uid_t nobody = nobody_uid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // Stays -1 if the change of user or the connection fails, which keeps a failed attempt apart
    // from an unanswered one.
    char answer = -1;
    if (::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = address_of(path);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The instance may hang up before all is sent; only its answer counts.
        [[maybe_unused]] auto sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[16];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read error, such as a reset by the instance, counts as no answer, just like the 0 of a
        // plain close.
        answer = static_cast<char>(n < 0 ? 0 : n);
      }
    }
    [[maybe_unused]] auto written = ::write(report[1], &answer, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  char answer = -1;
  EXPECT_EQ(::read(report[0], &answer, 1), 1);
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  return answer;
}

TEST_F(SingleInstanceFixture, RunningInstanceIgnoresAPeerOfAnotherUser) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root to act as another user";
  Received received;
  auto first = make(received.handler());
  ASSERT_TRUE(start(first));
  // Widen what the socket's permissions would normally forbid, so that only
  // the peer check stands in the way.
  fs::permissions(m_dir.path(), fs::perms::all);
  fs::permissions(socket_path(), fs::perms::all);
  // The expected 0 also proves that the connection itself worked, as the result would have been -1
  // otherwise.
  EXPECT_EQ(connect_as_nobody(socket_path(), encode_second_launch({{"intruder"}, "/"})), 0)
      << "the intruder was answered";

  // A launch of our own after it is still served, and it is the only one.
  SecondLaunch own{{"kesta"}, "/home"};
  EXPECT_FALSE(start(make(nullptr, own)));
  ASSERT_TRUE(received.wait_for(1, 5s));
  EXPECT_THAT(received.launches(), ::testing::ElementsAre(own));
}

TEST_F(SingleInstanceFixture, MalformedHandOverIsDroppedAndTheNextIsServed) {
  Received received;
  auto first = make(received.handler());
  ASSERT_TRUE(start(first));
  {
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM, 0));
    auto address = address_of(socket_path());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string garbage = "KSI1\xff\xff\xff\xff";
    ASSERT_EQ(::send(client.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(garbage.size()));
    ::shutdown(client.get(), SHUT_WR);
    char answer = 0;
    // read returns 0 when the listener closes without answering; an acknowledgement would make it
    // 1.
    EXPECT_EQ(::read(client.get(), &answer, 1), 0) << "a malformed hand-over was acknowledged";
  }
  {
    // A peer that connects and says nothing is given up on after the
    // exchange timeout, and does not block the listener for good.
    UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM, 0));
    auto address = address_of(socket_path());
    ASSERT_EQ(::connect(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // `silent` is still open here, so this launch has to wait behind it until the listener gives
    // up on the silent peer.
    SecondLaunch own{{"kesta", "--after"}, "/"};
    EXPECT_FALSE(start(make(nullptr, own)));
    ASSERT_TRUE(received.wait_for(1, 5s));
    EXPECT_THAT(received.launches(), ::testing::ElementsAre(own));
  }
}

// What is at the private folder's place before the launch, and what the
// launch then says on standard error (nothing: it runs).
struct PrivateFolderCase {
  const char* name;
  // `folder` is the place the facility will try. `temporary` is its parent, for a case that needs
  // something beside it.
  std::function<void(const std::string& folder, const std::string& temporary)> make;
  // Empty when the launch is to run. Otherwise it is the expected message, in which {} stands for
  // the folder's path.
  const char* refusal;
};

class SingleInstancePrivateFolder : public SingleInstanceFixture,
                                    public ::testing::WithParamInterface<PrivateFolderCase> {};

TEST_P(SingleInstancePrivateFolder, WithoutARuntimeFolderTheRendezvousIsInAFolderOfTheUsersAlone) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  // Redirected to the test's own folder, so that a rendezvous the user really has is not touched.
  ScopedEnv temporary("TMPDIR", m_dir.path().c_str());
  const std::string folder = m_dir / ("kesta-" + std::to_string(::geteuid()));
  // Makes sure that the case prepares the very place the facility will look at. For root the path
  // ends in kesta-0.
  ASSERT_EQ(default_rendezvous_directory().path, folder);
  GetParam().make(folder, m_dir.path());

  // No options are given, so the facility has to choose the default folder by itself.
  auto facility = std::make_shared<SingleInstanceFacility>(IDENTIFIER, nullptr);
  std::string errors;
  Result<void> started;
  {
    test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
    started = start(facility);
    errors = capture.release();
  }
  if (!*GetParam().refusal) {
    EXPECT_TRUE(started) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(facility->role(), InstanceRole::Running);
    EXPECT_EQ(facility->socket_path(), folder + "/" + IDENTIFIER + ".sock");
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    // Holds for the folder that the launch had to create as well as for the one it found.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(last_app().exit_status());
    return;
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(facility->role(), InstanceRole::Refused);
  // An unsuitable folder ends the launch with a status of its own, unlike an obstacle at the
  // socket path, which lets it run unguarded.
  EXPECT_EQ(last_app().exit_status(), REFUSED_LAUNCH_STATUS);
  std::string refusal = GetParam().refusal;
  // Turns "{} is not a folder" into, say, "/tmp/x/kesta-0 is not a folder"; the 2 is the length of
  // the placeholder.
  refusal.replace(refusal.find("{}"), 2, folder);
  EXPECT_EQ(split_lines(errors),
            std::vector<std::string>{"single instance: " + refusal + "; this launch ends"})
      << errors;
  // Nothing was made in a folder that is not the user's alone.
  EXPECT_FALSE(fs::exists(folder + "/" + IDENTIFIER + ".lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, SingleInstancePrivateFolder,
    ::testing::Values(PrivateFolderCase{"Missing", [](const std::string&, const std::string&) {}, ""},
                      PrivateFolderCase{"OwnAndClosed",
                                        [](const std::string& folder, const std::string&) {
                                          ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                                        },
                                        ""},
                      PrivateFolderCase{"OpenToOthers",
                                        [](const std::string& folder, const std::string&) {
                                          ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                                          // The umask can take bits away from mkdir's mode, so
                                          // chmod sets the exact 0755 that the message names.
                                          ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
                                        },
                                        "the folder {} is open to other users (mode 0755)"},
                      PrivateFolderCase{"AnotherUsers",
                                        [](const std::string& folder, const std::string&) {
                                          ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                                          // Giving a folder to another user takes root, so without
                                          // it the case fails here.
                                          ASSERT_EQ(::chown(folder.c_str(), nobody_uid(), nobody_uid()), 0);
                                        },
                                        "the folder {} belongs to another user"},
                      PrivateFolderCase{"LinkToAFolder",
                                        [](const std::string& folder, const std::string& temporary) {
                                          // The target is itself a closed folder of the user's, so
                                          // that being a link is the only ground for the refusal.
                                          const std::string target = temporary + "/elsewhere";
                                          ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
                                          fs::create_symlink(target, folder);
                                        },
                                        "{} is not a folder"},
                      PrivateFolderCase{
                          "PlainFile",
                          [](const std::string& folder, const std::string&) { std::ofstream(folder) << "x"; },
                          "{} is not a folder"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SingleInstanceFixture, AHeldLockEndsTheLaunchOnceTheWaitIsOver) {
  const std::string lock_path = m_dir / (std::string(IDENTIFIER) + ".lock");
  UniqueFd holder(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(holder);
  // An flock lock belongs to the open file, not to the process. The facility opens the lock file
  // anew and is shut out, although both are in one process.
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

  SingleInstanceOptions options;
  options.directory = m_dir.path();
  options.lock_wait = 300ms;
  auto facility = std::make_shared<SingleInstanceFacility>(IDENTIFIER, nullptr, options);
  std::string errors;
  const auto began = std::chrono::steady_clock::now();
  {
    test::FdCapture capture(STDERR_FILENO, m_dir / "stderr.txt");
    EXPECT_FALSE(start(facility));
    errors = capture.release();
  }
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, 300ms);
  // The lower bound shows that the lock was waited for, the upper one that the launch gave up soon
  // after its 300 ms.
  EXPECT_LT(waited, 1500ms);
  EXPECT_EQ(facility->role(), InstanceRole::Refused);
  EXPECT_EQ(last_app().exit_status(), REFUSED_LAUNCH_STATUS);
  EXPECT_EQ(split_lines(errors), std::vector<std::string>{"single instance: the lock file " + lock_path +
                                                          " is held by another process, or by a process of "
                                                          "another user; this launch ends"});
  // The lock comes before the socket: a launch that did not get it must not have bound anything.
  EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(SingleInstanceFixture, ALockLetGoWithinTheWaitIsTaken) {
  const std::string lock_path = m_dir / (std::string(IDENTIFIER) + ".lock");
  UniqueFd holder(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(holder);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  // Letting go only after 100 ms lets start meet a held lock first. Closing the one descriptor of
  // that open file gives the lock up.
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    holder.reset();
  });
  // make sets no lock_wait, so the facility's default has to be longer than those 100 ms.
  auto facility = make(nullptr);
  EXPECT_TRUE(start(facility));
  // The check of start is an EXPECT, so this line is reached even if it fails. Destroying a thread
  // that is still joinable would end the whole test program.
  release.join();
  EXPECT_EQ(facility->role(), InstanceRole::Running);
  EXPECT_FALSE(last_app().exit_status());
}

}  // namespace
}  // namespace kesta::shell
