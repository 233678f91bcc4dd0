#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sidecar/output_forwarder.h"
#include "sidecar/sidecar_test_support.h"
#include "sidecar/task_runtime.h"

namespace kesta::sidecar {
namespace {

using test::BackendDir;

const std::string R = "\xEF\xBF\xBD";

TEST(OutputForwarder, WritesEveryStdoutLineOnceAndDropsStderr) {
  BackendDir dir;
  dir.place_standin();
  auto spawned = test::spawn_standin(dir, {{"STANDIN_STDOUT_LINES", "first\\n\\nlast"},
                                           {"STANDIN_ODD_LINES", "1"},
                                           {"STANDIN_STDERR_ONLY", "1"},
                                           {"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto runtime = TaskRuntime::create(1);
  ASSERT_TRUE(runtime);
  std::mutex mutex;  // guards lines
  std::vector<std::string> lines;
  std::promise<void> finished;
  auto owned = std::make_shared<platform::ChildEvents>(std::move(spawned->events));
  (*runtime)->spawn([&, owned] {
    forward_output(std::move(*owned), [&](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
    finished.set_value();
  });
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return lines.size() >= 6;
  }));
  EXPECT_TRUE(spawned->child.kill());
  // The task ends with the stream, after the backend is gone.
  ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // No lock is needed: the promise is set after the last line was added, and waiting on it makes
  // those writes visible here.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "last", "crlf line",
                                             "bad " + R + R + " utf8 " + R + " end", "two cr\r"}));
}

TEST(OutputForwarder, PrintsOnStandardOutputThroughTheRuntimeDespiteAStderrFlood) {
  BackendDir dir;
  dir.place_standin();
  auto spawned = test::spawn_standin(dir, {{"STANDIN_FLOOD_STDERR", std::to_string(4 * 1024 * 1024)},
                                           {"STANDIN_STDOUT_LINES", "after the flood"},
                                           {"STANDIN_NEVER_LISTEN", "1"}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  auto runtime = TaskRuntime::create(1);
  ASSERT_TRUE(runtime);
  test::FdCapture out(STDOUT_FILENO);
  start_output_forwarder(**runtime, std::move(spawned->events));
  // Kept in a variable and checked after restore, since gtest reports failures on the same stdout
  // that is captured here.
  bool arrived = test::eventually([&] { return out.lines().size() >= 2; }, std::chrono::seconds(20));
  EXPECT_TRUE(spawned->child.kill());
  // Gives a surplus line time to show up before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  out.restore();
  EXPECT_TRUE(arrived);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"flood done", "after the flood"}));
}

TEST(TaskRuntime, RunsTasksWhileAnotherBlocks) {
  auto runtime = TaskRuntime::create(2);
  ASSERT_TRUE(runtime);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> second_ran;
  (*runtime)->spawn([released] { released.wait(); });
  (*runtime)->spawn([&] { second_ran.set_value(); });
  EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Reached even if the expectation failed, so the first task does not stay blocked on the future.
  release.set_value();
}

}  // namespace
}  // namespace kesta::sidecar
