#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sidecar/sidecar_test_support.h"

namespace kesta::test {
namespace {

struct Outcome {
  // Stays -1 when the probe could not be spawned or was ended by a signal, so it cannot equal an
  // expected exit code.
  int status = -1;
  std::string out;
  std::string err;
};

// Copies the probe program into `dir` (so /proc/self/exe points there) and
// runs it, capturing its output.
Outcome run_probe(const BackendDir& dir) {
  std::filesystem::copy_file(KESTA_START_PROBE, dir / "probe",
                             std::filesystem::copy_options::overwrite_existing);
  std::string program = (dir / "probe").string();
  std::string out_path = (dir / "out.txt").string();
  std::string err_path = (dir / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams go to files in the directory, so the probe cannot block on a full pipe while the
  // parent sits in waitpid.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  Outcome outcome;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

struct FatalCase {
  const char* name;
  // False leaves the directory without a backend, and mode is then not used.
  bool create;
  mode_t mode;
  const char* underlying;
};

class FatalStartTest : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalStartTest, PrintsTheMessageAndTheErrorAndFails) {
  BackendDir dir;
  if (GetParam().create) {
    dir.place_standin();
    ::chmod((dir / "desktop").c_str(), GetParam().mode);
  }
  Outcome outcome = run_probe(dir);
  EXPECT_EQ(outcome.status, 1);
  auto lines = split_lines(outcome.err);
  // Exactly one line: the fixed prefix and the system's error text must share it, and nothing else
  // may appear on stderr.
  ASSERT_EQ(lines.size(), 1u) << outcome.err;
  EXPECT_EQ(lines[0].rfind("Failed to spawn desktop sidecar: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().underlying), std::string::npos) << lines[0];
  // Nothing was started, so nothing was announced.
  EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, FatalStartTest,
                         testing::Values(FatalCase{"missing", false, 0, "No such file or directory"},
                                         FatalCase{"not_executable", true, 0644, "Permission denied"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FatalStart, AWorkingBackendBesideTheProgramStartsAndStops) {
  BackendDir dir;
  dir.place_standin();
  Outcome outcome = run_probe(dir);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  auto lines = split_lines(outcome.out);
  // Only the first two lines and their order are checked; the PIDs differ from run to run and more
  // lines may follow.
  ASSERT_GE(lines.size(), 2u) << outcome.out;
  EXPECT_EQ(lines[0].rfind("Sidecar process started with PID: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Attempting graceful shutdown of sidecar (PID: ", 0), 0u);
}

}  // namespace
}  // namespace kesta::test
