#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "sidecar/listening_socket.h"
#include "sidecar/sidecar_test_support.h"

namespace kesta::platform {
namespace {

using test::BackendDir;
using test::eventually;
using test::spawn_standin;

// Collects events until the stream ends, which happens only after the child has terminated. Call
// it on a child that has ended, was killed or is about to exit; with one that keeps running it
// would wait without end.
std::vector<ChildEvent> drain(ChildEvents& events) {
  std::vector<ChildEvent> out;
  while (auto event = events.next()) out.push_back(std::move(*event));
  return out;
}

TEST(ChildProcess, PassesExactlyTheArgumentsAndTheInheritedEnvironmentWithReplacements) {
  BackendDir dir;
  dir.place_standin();
  // Same-named inherited entries must be replaced, everything else kept.
  ::setenv("PORT", "1111", 1);
  ::setenv("KESTA_INHERITED_MARK", "kept", 1);
  auto report = dir / "report.json";
  // PORT is 1111 in this process and 5000 here, so the report tells which one won.
  auto spawned = spawn_standin(dir, {{"PORT", "5000"},
                                     {"SECRET_KEY_BASE", "s3cret"},
                                     {"STANDIN_REPORT", report.string()},
                                     {"STANDIN_NEVER_LISTEN", "1"}});
  ::unsetenv("PORT");
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto data = nlohmann::json::parse(test::wait_for_report(report));
  EXPECT_EQ(data["argv"], nlohmann::json::array({"--no-halt"}));
  EXPECT_EQ(data["env"]["PORT"], "5000");
  EXPECT_EQ(data["env"]["SECRET_KEY_BASE"], "s3cret");
  EXPECT_EQ(data["env"]["KESTA_INHERITED_MARK"], "kept");
  EXPECT_EQ(data["env"]["PATH"], std::getenv("PATH"));
  // The write end is held by the handle and never written: no hang-up, no data.
  EXPECT_TRUE(data["stdin_open"].get<bool>());
  // The identifier the program sees for itself equals the one in the handle, so no wrapper process
  // stands between them and a signal reaches the backend directly.
  EXPECT_EQ(data["pid"].get<uint32_t>(), spawned->child.pid());
  ::unsetenv("KESTA_INHERITED_MARK");
  EXPECT_TRUE(spawned->child.kill());
}

TEST(ChildProcess, HandsAListeningSocketAsDescriptorThreeToThatChildAlone) {
  BackendDir dir;
  dir.place_standin();
  // Port 0 lets the kernel pick a free one, and bound_port() reads back which it was. Should that
  // fail, the 0 put in its place matches no listening socket and the comparison below fails.
  auto listener = sidecar::listen_on_loopback(0);
  ASSERT_TRUE(listener) << listener.error().message;
  const auto port = sidecar::bound_port(listener->get()).value_or(0);
  // Inherited entries that would mislead the child are replaced or dropped.
  ::setenv("LISTEN_PID", "1", 1);
  ::setenv("LISTEN_FDNAMES", "other", 1);
  auto report = dir / "report.json";
  platform::ChildProcessFacility facility(dir.path());
  auto command = facility.sidecar("desktop");
  ASSERT_TRUE(command);
  command->arg("--no-halt").env("STANDIN_REPORT", report.string()).env("STANDIN_NEVER_LISTEN", "1");
  // The socket has to be attached before spawn(), so this test builds the command itself instead
  // of using spawn_standin().
  command->listening_socket(listener->get());
  auto spawned = command->spawn();
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDNAMES");
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto data = nlohmann::json::parse(test::wait_for_report(report));
  EXPECT_EQ(data["env"]["LISTEN_FDS"], "1");
  // By the socket activation convention a program takes the descriptors only if LISTEN_PID is its
  // own identifier. That number exists only once the child does, so it cannot be an ordinary entry
  // prepared beforehand.
  EXPECT_EQ(data["env"]["LISTEN_PID"], std::to_string(spawned->child.pid()));
  EXPECT_FALSE(data["env"].contains("LISTEN_FDNAMES"));
  EXPECT_EQ(data["fd3_listens_on"], port);
  // The standard streams and the socket; the exec report pipe is closed by
  // the exec, and nothing else of the shell's comes along.
  EXPECT_EQ(data["fds"], nlohmann::json::array({0, 1, 2, 3}));
  EXPECT_TRUE(spawned->child.kill());

  // Another child of the same shell gets neither the socket nor the entries.
  auto plain_report = dir / "plain.json";
  // The listener is still open in this process, so a missing descriptor 3 shows that a child gets
  // it only when asked to.
  auto plain = spawn_standin(dir, {{"STANDIN_REPORT", plain_report.string()}, {"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(plain) << plain.error().message;
  auto plain_data = nlohmann::json::parse(test::wait_for_report(plain_report));
  EXPECT_EQ(plain_data["fds"], nlohmann::json::array({0, 1, 2}));
  EXPECT_FALSE(plain_data["env"].contains("LISTEN_FDS"));
  EXPECT_TRUE(plain->child.kill());
}

TEST(ChildProcess, ReapsAChildAsSoonAsItEnds) {
  BackendDir dir;
  dir.place_standin();
  auto spawned = spawn_standin(dir, {{"STANDIN_EXIT_AT_ONCE", "3"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  pid_t pid = static_cast<pid_t>(spawned->child.pid());
  // No kill is needed: the child exits by itself with code 3, and the stream ends once that has
  // been delivered.
  auto events = drain(spawned->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, ChildEvent::Kind::Terminated);
  EXPECT_EQ(events.back().code, 3);
  EXPECT_TRUE(spawned->child.has_exited());
  // Reaped, not a zombie: kill -0 would otherwise still succeed.
  EXPECT_FALSE(test::process_exists(pid));
  // Killing a reaped child is a quiet success, and pinning it is refused.
  EXPECT_TRUE(spawned->child.kill());
  bool ran = false;
  // After reaping, the system may give the number to another process, so the action must not run
  // at all.
  EXPECT_FALSE(spawned->child.with_pid_pinned([&](uint32_t) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(ChildProcess, APinnedChildStaysUnreapedUntilTheActionEnds) {
  BackendDir dir;
  dir.place_standin();
  auto spawned = spawn_standin(dir, {{"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  pid_t pid = static_cast<pid_t>(spawned->child.pid());
  bool was_zombie_inside = false;
  // The child is killed inside the action, while pinned. It must stay a zombie until the action
  // returns, because an unreaped process keeps its number from being reused.
  ASSERT_TRUE(spawned->child.with_pid_pinned([&](uint32_t pinned) {
    EXPECT_EQ(pinned, static_cast<uint32_t>(pid));
    ::kill(pid, SIGKILL);
    // The identifier must keep naming this child while pinned.
    was_zombie_inside = eventually([&] { return test::is_zombie(pid); }, std::chrono::milliseconds(2000));
    // An exit counts only once the child is reaped, so a dead but pinned child has not exited yet.
    EXPECT_FALSE(spawned->child.has_exited());
  }));
  EXPECT_TRUE(was_zombie_inside);
  // Reaping takes place on the monitor's side after the pin is gone, so the test polls instead of
  // checking once.
  EXPECT_TRUE(eventually([&] { return !test::process_exists(pid); }));
  auto events = drain(spawned->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, ChildEvent::Kind::Terminated);
  EXPECT_EQ(events.back().signal, SIGKILL);
}

TEST(ChildProcess, KillEndsAndReapsARunningChild) {
  BackendDir dir;
  dir.place_standin();
  // The child is told to ignore SIGTERM, so a kill() that relied on that signal would not end it.
  auto spawned = spawn_standin(dir, {{"STANDIN_NEVER_LISTEN", "1"}, {"STANDIN_IGNORE_TERM", "1"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  pid_t pid = static_cast<pid_t>(spawned->child.pid());
  ASSERT_TRUE(test::process_exists(pid));
  auto killed = spawned->child.kill();
  EXPECT_TRUE(killed) << (killed ? "" : killed.error().message);
  // These checks do not poll: when kill() returns, the child must already be reaped.
  EXPECT_TRUE(spawned->child.has_exited());
  EXPECT_FALSE(test::process_exists(pid));
}

TEST(ChildProcess, ReleasingTheHandleClosesStdinButLeavesTheChildRunning) {
  BackendDir dir;
  dir.place_standin();
  auto spawned = spawn_standin(dir, {{"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  pid_t pid = static_cast<pid_t>(spawned->child.pid());
  // The descriptor's number is noted now, since the handle is moved away and destroyed below.
  int stdin_fd = spawned->child.stdin_fd();
  EXPECT_GE(stdin_fd, 0);
  // Moving the handle into an optional lets reset() destroy it at this point, while the test still
  // has checks to make.
  auto pidfd = std::optional<ChildHandle>(std::move(spawned->child));
  pidfd.reset();
  EXPECT_EQ(::fcntl(stdin_fd, F_GETFD), -1);  // closed with the handle
  // A child that ended because its handle went would need a moment to do so; without the pause the
  // next check could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(test::process_exists(pid));
  ::kill(pid, SIGKILL);
  // The monitor still reaps it.
  EXPECT_TRUE(eventually([&] { return !test::process_exists(pid); }));
}

TEST(ChildProcess, DeliversEveryLineOnceByStreamAndEndsAfterTermination) {
  BackendDir dir;
  dir.place_standin();
  auto spawned = spawn_standin(dir, {{"STANDIN_STDOUT_LINES", "one\\ntwo\\nthree"},
                                     {"STANDIN_STDERR_ONLY", "1"},
                                     {"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  std::vector<std::string> out, err;
  int terminated = 0;
  auto take = [&](const ChildEvent& event) {
    if (event.kind == ChildEvent::Kind::Stdout) out.push_back(event.bytes);
    if (event.kind == ChildEvent::Kind::Stderr) err.push_back(event.bytes);
    if (event.kind == ChildEvent::Kind::Terminated) ++terminated;
  };
  // The child keeps running, so the stream has no end yet and the loop stops by count: three lines
  // from stdout and five from stderr.
  while (out.size() < 3 || err.size() < 5) {
    auto event = spawned->events.next();
    ASSERT_TRUE(event);
    take(*event);
  }
  EXPECT_TRUE(spawned->child.kill());
  // What arrives after the kill is counted too, so a line delivered twice would make a list too
  // long, and a second termination would show.
  for (auto& event : drain(spawned->events)) take(event);
  EXPECT_EQ(out, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
  ASSERT_EQ(err.size(), 5u);
  EXPECT_EQ(err[0], "stderr line 0\n");
  EXPECT_EQ(terminated, 1);
}

TEST(ChildProcess, AStderrFloodNeverBlocksTheChild) {
  BackendDir dir;
  dir.place_standin();
  // 8 MiB is far more than a pipe holds, so the child can finish writing only if its stderr is
  // read all along. It prints "flood done" to stdout after the flood, which makes that line the
  // proof that it got through.
  auto spawned = spawn_standin(
      dir, {{"STANDIN_FLOOD_STDERR", std::to_string(8 * 1024 * 1024)}, {"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  size_t stderr_bytes = 0;
  bool done = false;
  while (auto event = spawned->events.next()) {
    if (event->kind == ChildEvent::Kind::Stderr) stderr_bytes += event->bytes.size();
    if (event->kind == ChildEvent::Kind::Stdout && event->bytes == "flood done\n") {
      done = true;
      break;
    }
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(spawned->child.kill());
  // The two pipes are read side by side, so the last stderr lines may come
  // after the stdout line that followed them.
  for (auto& event : drain(spawned->events)) {
    if (event.kind == ChildEvent::Kind::Stderr) stderr_bytes += event.bytes.size();
  }
  // The total must be exactly 8388608 bytes, so nothing may be dropped to keep up.
  EXPECT_EQ(stderr_bytes, 8u * 1024 * 1024);
}

// The shell ignores SIGPIPE, and an ignored signal stays ignored across exec.
// The backend must still start with SIGPIPE at its default, as any program
// started from a terminal would; the second case shows the probe sees an
// ignored SIGPIPE when there is one.
TEST(ChildProcess, StartsWithSigpipeAtItsDefaultThoughTheShellIgnoresIt) {
  struct Case {
    const char* name;
    const char* script;
    bool ignored;
  };
  const Case cases[] = {
      {"inherited from the shell", "grep SigIgn /proc/self/status", false},
      {"ignored by the child itself", "trap '' PIPE; grep SigIgn /proc/self/status", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The disposition belongs to the whole test process, so it is ignored just for the spawn and
    // put back before the result is checked.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
    auto spawned = Command("/bin/sh").arg("-c").arg(c.script).spawn();
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(spawned) << spawned.error().message;

    std::string out;
    // Output arrives in events, so the pieces are joined before the text is parsed.
    for (auto& event : drain(spawned->events)) {
      if (event.kind == ChildEvent::Kind::Stdout) out += event.bytes;
    }
    // "SigIgn:\t<hex mask>", where bit n-1 stands for signal n.
    ASSERT_EQ(out.rfind("SigIgn:", 0), 0u) << out;
    // stoull() skips the tab after the colon and stops at the line feed.
    uint64_t mask = std::stoull(out.substr(std::string_view("SigIgn:").size()), nullptr, 16);
    // SIGPIPE is 13 on Linux, so its bit is number 12: a mask of 0000000000001000 shifted right by
    // 12 gives 1, ignored.
    EXPECT_EQ((mask >> (SIGPIPE - 1)) & 1u, c.ignored ? 1u : 0u) << out;
  }
}

// A backend that cannot be executed, and a part of the system's error text that spawn() must pass
// on. Without `create` no file is placed and `mode` goes unused.
struct BadBackendCase {
  const char* name;
  bool create;
  mode_t mode;
  const char* error_part;
};

class BadBackendTest : public testing::TestWithParam<BadBackendCase> {};

// The exec fails in the child, yet the error has to come back from spawn() itself, not as a child
// that ends at once.
TEST_P(BadBackendTest, FailsToSpawnWithTheUnderlyingError) {
  BackendDir dir;
  if (GetParam().create) {
    dir.place_standin();
    ::chmod((dir / "desktop").c_str(), GetParam().mode);
  }
  auto spawned = spawn_standin(dir, {});
  ASSERT_FALSE(spawned);
  EXPECT_NE(spawned.error().message.find(GetParam().error_part), std::string::npos)
      << spawned.error().message;
}

// The case names become part of the test names, where spaces are not allowed, hence the
// underscore. Mode 0644 has no execute bit at all, so the exec is denied even to root.
INSTANTIATE_TEST_SUITE_P(Table, BadBackendTest,
                         testing::Values(BadBackendCase{"missing", false, 0, "No such file or directory"},
                                         BadBackendCase{"not_executable", true, 0644, "Permission denied"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Without a folder given, the backend is looked for next to the running executable, so the current
// directory has no say. /proc/self/exe gives the test the same folder independently.
TEST(ChildProcessFacility, LooksBesideTheRunningProgram) {
  ChildProcessFacility facility;
  auto command = facility.sidecar("desktop");
  ASSERT_TRUE(command) << command.error().message;
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(command->program(), exe.parent_path() / "desktop");
}

}  // namespace
}  // namespace kesta::platform
