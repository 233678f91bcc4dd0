// A shell that dies without stopping its backend, by SIGKILL or a crash,
// still takes the backend with it: the kernel sends the backend SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "shell/probe_process.h"
#include "sidecar/sidecar_test_support.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;

// Signal 0 delivers nothing; it asks the kernel whether this pid can be signalled, so a failure is
// taken as gone.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie waiting for its new parent counts as gone.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The process name sits in parentheses and may itself hold a ')', so the search runs from the
  // right: in "12 (a) b) Z 1" the state is the Z two characters past the last one. An empty read,
  // when the process vanished after the kill() check, also counts as gone.
  auto after_name = stat.rfind(')');
  return after_name == std::string::npos || stat.substr(after_name + 2, 1) == "Z";
}

struct DeathCase {
  const char* name;
  int signal;
};

class ParentDeathTest : public testing::TestWithParam<DeathCase> {};

TEST_P(ParentDeathTest, TheBackendEndsWithinThreeSeconds) {
  BackendDir dir;
  dir.place_standin();
  std::filesystem::copy_file(KESTA_START_PROBE, dir / "probe");
  std::string probe = (dir / "probe").string();
  ChildProcess shell(probe, {probe, "--hold"}, dir.path().string(), {});
  const std::string announced = "Sidecar process started with PID: ";
  ASSERT_TRUE(shell.wait_for_output(announced, 10s)) << shell.err();
  // The announcement can arrive before its digits do. Waiting for the line feed keeps the pid from
  // being cut short.
  ASSERT_TRUE(shell.wait_for_output("\n", 1s));
  const std::string& out = shell.out();
  auto start = out.find(announced) + announced.size();
  pid_t backend = static_cast<pid_t>(std::stol(out.substr(start, out.find('\n', start) - start)));
  // Without this check a backend that had already ended by itself would pass the test.
  ASSERT_FALSE(process_gone(backend));

  shell.kill(GetParam().signal);
  ASSERT_TRUE(shell.wait_exit(5s).has_value());
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!process_gone(backend) && std::chrono::steady_clock::now() < deadline) ::usleep(10000);
  bool gone = process_gone(backend);
  // A survivor is killed before the failure is reported, so it does not linger after the test.
  if (!gone) ::kill(backend, SIGKILL);
  EXPECT_TRUE(gone) << "the backend outlived its shell";
}

INSTANTIATE_TEST_SUITE_P(Table, ParentDeathTest,
                         testing::Values(DeathCase{"sigkill", SIGKILL}, DeathCase{"crash", SIGSEGV}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kesta::test
