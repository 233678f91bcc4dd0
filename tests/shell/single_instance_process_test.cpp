// Real launches of a small program that has only the single-instance
// facility: hand-over between processes, launches started together, and
// take-over after the running instance was killed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "shell/probe_process.h"
#include "shell/shell_test_support.h"

namespace kesta::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

// The path of the probe program, supplied by the build as a macro. It is both the file to execute
// and, by default, argv[0].
constexpr const char* PROBE = KESTA_SINGLE_INSTANCE_PROBE;
// The newline is part of the match: without it the text would also be found in "running instance
// unguarded", and a launch without the guard would pass for a running one.
constexpr const char* RUNNING_LINE = "running instance\n";
// Generous bounds for a loaded machine and sanitizer builds; a launch that
// works finishes far sooner.
constexpr auto START_TIMEOUT = 20s;
constexpr auto EXIT_TIMEOUT = 20s;

// Launches made in one test share its temporary folder and so compete for the same socket, while
// separate tests can't meet each other.
class ProbeFixture : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> launch(std::vector<std::string> arguments = {PROBE},
                                       const std::string& directory = "/") {
    return std::make_unique<ChildProcess>(
        PROBE, arguments, directory,
        std::vector<std::string>{"KESTA_PROBE_DIR=" + m_dir.path(), "KESTA_PROBE_RECORD=" + record_path()});
  }
  std::string record_path() const { return m_dir / "launches.txt"; }
  std::string socket_path() const { return m_dir / "app.probe.sock"; }

  // The launches the running instance was handed, as (arguments, directory).
  std::vector<std::pair<std::vector<std::string>, std::string>> handed_over(size_t at_least) {
    // The handler appends to the record in another process, so the file is polled. On timeout
    // whatever was found is returned, and the caller's check on the size reports the shortfall.
    auto deadline = std::chrono::steady_clock::now() + EXIT_TIMEOUT;
    std::vector<std::pair<std::vector<std::string>, std::string>> launches;
    while (true) {
      // The whole file is parsed again in each round, so the launches of the round before must be
      // dropped or they would be counted twice.
      launches.clear();
      for (const auto& line : test::split_lines(test::read_file(record_path()))) {
        auto split = line.find('\x1e');
        std::vector<std::string> arguments;
        std::string rest = line.substr(0, split);
        // Each argument ends with 0x1F, the last one included, so "a", 0x1F, 0x1F yields "a" and
        // an empty argument. Splitting on a mere separator would not keep empty arguments apart
        // from absent ones.
        for (size_t start = 0, end; (end = rest.find('\x1f', start)) != std::string::npos; start = end + 1) {
          arguments.push_back(rest.substr(start, end - start));
        }
        launches.emplace_back(arguments, line.substr(split + 1));
      }
      if (launches.size() >= at_least || std::chrono::steady_clock::now() > deadline) return launches;
      ::usleep(10000);
    }
  }

  // Outlives the probes, which are locals of the test bodies and are killed by their destructors
  // before the folder is removed.
  TempDir m_dir;
};

TEST_F(ProbeFixture, SecondLaunchEndsWithZeroAndHandsOverArgumentsAndDirectory) {
  auto first = launch();
  // Without this wait the two launches would race for the socket, and the second could become the
  // running instance.
  ASSERT_TRUE(first->wait_for_output(RUNNING_LINE, START_TIMEOUT)) << first->err();

  fs::create_directories(m_dir / "work dir");
  // Spaces, an empty argument and non-ASCII bytes are the values that joining or splitting on the
  // way would damage.
  std::vector<std::string> arguments{PROBE, "--open", "a file with spaces", "", "ünïcode"};
  auto second = launch(arguments, m_dir / "work dir");
  EXPECT_EQ(second->wait_exit(EXIT_TIMEOUT), 0);
  EXPECT_EQ(second->out(), "");
  EXPECT_EQ(second->err(), "");

  auto launches = handed_over(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].first, arguments);
  EXPECT_EQ(launches[0].second, m_dir / "work dir");
  // The first instance is unmoved.
  EXPECT_FALSE(first->wait_exit(0ms));
  EXPECT_EQ(first->out(), RUNNING_LINE);
}

TEST_F(ProbeFixture, TwentyLaunchesTogetherLeaveExactlyOneRunningInstance) {
  constexpr size_t LAUNCHES = 20;
  std::vector<std::unique_ptr<ChildProcess>> probes;
  // Started back to back without waiting for any to be ready, so that they contend for the socket.
  for (size_t i = 0; i < LAUNCHES; ++i) probes.push_back(launch({PROBE, "--n=" + std::to_string(i)}));

  // Wait until all but one have ended (or the bound passes).
  size_t handed = 0;
  std::vector<ChildProcess*> still_running;
  auto deadline = std::chrono::steady_clock::now() + EXIT_TIMEOUT;
  while (true) {
    handed = 0;
    still_running.clear();
    for (auto& probe : probes) {
      // A zero timeout checks once without blocking. The status is remembered by ChildProcess, so
      // asking again about an ended probe gives the same answer.
      if (probe->wait_exit(0ms)) {
        ++handed;
      } else {
        still_running.push_back(probe.get());
      }
    }
    // With 20 launches the loop ends at 19 hand-overs; a deadline that passes first leaves the
    // checks below to fail.
    if (handed >= LAUNCHES - 1 || std::chrono::steady_clock::now() > deadline) break;
    ::usleep(10000);
  }
  for (auto& probe : probes) {
    if (auto status = probe->wait_exit(0ms)) {
      EXPECT_EQ(*status, 0) << probe->err();
    }
  }
  ASSERT_EQ(still_running.size(), 1u);
  EXPECT_EQ(handed, LAUNCHES - 1);
  EXPECT_TRUE(still_running.front()->wait_for_output(RUNNING_LINE, START_TIMEOUT));
  EXPECT_EQ(still_running.front()->err(), "");
  // Exit statuses alone would not show a lost hand-over, so the record must also hold 19 launches.
  EXPECT_EQ(handed_over(LAUNCHES - 1).size(), LAUNCHES - 1);
}

TEST_F(ProbeFixture, LaunchAfterTheRunningInstanceWasKilledTakesOver) {
  auto first = launch();
  ASSERT_TRUE(first->wait_for_output(RUNNING_LINE, START_TIMEOUT));
  first->kill(SIGKILL);
  // A process ended by a signal reports 128 plus its number, here 128 + 9 = 137. Waiting for it
  // makes sure the old listener is gone before the next launch starts.
  ASSERT_EQ(first->wait_exit(EXIT_TIMEOUT), 128 + SIGKILL);
  // The rendezvous is left behind...
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_path())));

  // ...and the next launch starts normally, as the running instance.
  auto next = launch();
  ASSERT_TRUE(next->wait_for_output(RUNNING_LINE, START_TIMEOUT)) << next->err();
  EXPECT_EQ(next->err(), "");
  // It then receives later launches like the first one did.
  auto later = launch({PROBE, "--later"});
  EXPECT_EQ(later->wait_exit(EXIT_TIMEOUT), 0);
  auto launches = handed_over(1);
  // The killed instance was handed nothing, so the single entry must come from the instance that
  // took over.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].first, (std::vector<std::string>{PROBE, "--later"}));
}

TEST_F(ProbeFixture, RegularFileAtTheSocketPathLeavesTheLaunchRunning) {
  std::ofstream(socket_path()) << "in the way";
  auto probe = launch();
  EXPECT_TRUE(probe->wait_for_output("running instance unguarded\n", START_TIMEOUT)) << probe->err();
  // Waits for the end of the line, since the message could otherwise still be on its way when the
  // text is compared.
  EXPECT_TRUE(probe->wait_for_error("\n", START_TIMEOUT));
  EXPECT_EQ(probe->err(), "single instance: " + socket_path() +
                              " exists and is not a socket; running without single-instance behaviour\n");
  EXPECT_FALSE(probe->wait_exit(0ms));
}

}  // namespace
}  // namespace kesta::shell
