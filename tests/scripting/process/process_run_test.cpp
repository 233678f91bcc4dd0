// process:run as pages reach it, on the headless platform, with stand-in
// programs named `desktop` in a folder of the test: the answer comes later
// while the main thread goes on; status, signal and output; the bounds of
// time and output, with the whole process group stopped; what the program
// inherits of the environment; and a page that goes before the answer.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "scripting/process/process_commands.h"
#include "tests/scripting/local_pages_fixture.h"

namespace kesta::scripting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

const Json RUN_DESKTOP = {{"program", "desktop"}};

// Short bounds, so that the time bound is reached in a test's time.
ProcessRunOptions test_options() {
  ProcessRunOptions options;
  options.limits.time = 600ms;
  options.limits.stop_grace = 400ms;
  options.limits.output_bytes = 64 * 1024;
  options.max_running = 2;
  return options;
}

// Running, not merely a zombie that its new parent has yet to reap.
bool process_exists(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t after_name = text.rfind(')');
  return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] != 'Z';
}

class ProcessRun : public LocalPages {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kesta-run-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    AppBuilder builder;
    auto scripts = ScriptInterface::install(builder);
    builder.register_facility(std::string(platform::CHILD_PROCESS_FACILITY_NAME),
                              std::make_shared<platform::ChildProcessFacility>(folder));
    for (auto& [operation, handler] : process_commands(test_options())) {
      scripts->add_deferred(std::move(operation), std::move(handler));
    }
    build(std::move(builder));
  }
  void TearDown() override {
    handle.reset();
    fs::remove_all(folder);
  }

  // The stand-in `desktop`: a shell script.
  void stand_in(const std::string& script) {
    const fs::path path = folder / "desktop";
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  Json run(std::chrono::milliseconds timeout = 10s) {
    auto later = request_later("process:run", RUN_DESKTOP);
    EXPECT_TRUE(pump_until_answered(*later, timeout)) << "no answer within " << timeout.count() << " ms";
    EXPECT_TRUE(later->ok) << later->error;
    return later->value;
  }

  fs::path folder;
};

TEST_F(ProcessRun, AnswersLaterWithTheStatusAndBothOutputs) {
  stand_in("echo \"args: $#\"; echo to-stderr >&2; sleep 0.2; exit 3");
  auto later = request_later("process:run", RUN_DESKTOP);
  // The request returned before the program ended.
  EXPECT_FALSE(later->answered);
  ASSERT_TRUE(pump_until_answered(*later, 10s));
  ASSERT_TRUE(later->ok) << later->error;
  EXPECT_EQ(later->value, Json({{"code", 3},
                                {"signal", nullptr},
                                {"stdout", "args: 0\n"},
                                {"stderr", "to-stderr\n"},
                                {"timed_out", false},
                                {"stdout_truncated", false},
                                {"stderr_truncated", false}}));
}

TEST_F(ProcessRun, AProgramEndedByASignalSaysWhich) {
  stand_in("kill -KILL $$");
  const Json answer = run();
  EXPECT_EQ(answer["code"], nullptr);
  EXPECT_EQ(answer["signal"], SIGKILL);
  EXPECT_EQ(answer["timed_out"], false);
}

TEST_F(ProcessRun, TheProgramInheritsNeitherPortNorSecret) {
  for (const char* name : {"PORT", "SECRET_KEY_BASE", "DESKTOP_PORT", "KESTA_PORT", "KESTA_SHELL_PID"}) {
    ::setenv(name, "shell-only-value", 1);
  }
  ::setenv("KESTA_RUN_TEST_MARK", "inherited", 1);
  stand_in("env");
  const Json answer = run();
  for (const char* name : {"PORT", "SECRET_KEY_BASE", "DESKTOP_PORT", "KESTA_PORT", "KESTA_SHELL_PID"}) {
    ::unsetenv(name);
  }
  ::unsetenv("KESTA_RUN_TEST_MARK");
  const std::string env = answer["stdout"].get<std::string>();
  EXPECT_EQ(env.find("shell-only-value"), std::string::npos) << env;
  EXPECT_NE(env.find("KESTA_RUN_TEST_MARK=inherited\n"), std::string::npos) << env;
  EXPECT_EQ(answer["code"], 0);
}

TEST_F(ProcessRun, PastTheTimeTheGroupGetsSigtermThenSigkill) {
  struct Case {
    const char* what;
    const char* script;
    int signal;
  };
  const Case cases[] = {
      {"a program that stops on SIGTERM", "sleep 30 & echo $!; wait", SIGTERM},
      {"a program that ignores it", "trap '' TERM; sleep 30 & echo $!; while :; do sleep 0.05; done",
       SIGKILL},
  };
  for (const auto& c : cases) {
    stand_in(c.script);
    const auto started = std::chrono::steady_clock::now();
    const Json answer = run();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer["timed_out"], true) << c.what;
    EXPECT_EQ(answer["signal"], c.signal) << c.what;
    EXPECT_EQ(answer["code"], nullptr) << c.what;
    // The time bound, the grace and a margin; never the program's 30 s.
    EXPECT_GE(took, 600ms) << c.what;
    EXPECT_LT(took, 3s) << c.what;
    // What the program started in its group is gone too.
    const pid_t sleeper = std::stoi(answer["stdout"].get<std::string>());
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(process_exists(sleeper)) << c.what;
  }
}

TEST_F(ProcessRun, WhatTheProgramLeavesBehindIsStoppedWhenItEnds) {
  // The background sleep keeps no pipe open, so the program's end is the
  // end of the run; its group still goes.
  stand_in("sleep 30 >/dev/null 2>&1 & echo $!; exit 0");
  const auto started = std::chrono::steady_clock::now();
  const Json answer = run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(answer["timed_out"], false);
  const pid_t sleeper = std::stoi(answer["stdout"].get<std::string>());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(process_exists(sleeper));
}

TEST_F(ProcessRun, OutputBeyondTheBoundIsDroppedAndFlagged) {
  stand_in("head -c 200000 /dev/zero | tr '\\0' o; head -c 10 /dev/zero | tr '\\0' e >&2");
  const Json answer = run();
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(answer["stdout"], std::string(64 * 1024, 'o'));
  EXPECT_EQ(answer["stdout_truncated"], true);
  EXPECT_EQ(answer["stderr"], std::string(10, 'e'));
  EXPECT_EQ(answer["stderr_truncated"], false);
}

TEST_F(ProcessRun, AtMostSoManyRunAtOnce) {
  stand_in("sleep 0.3");
  auto first = request_later("process:run", RUN_DESKTOP);
  auto second = request_later("process:run", RUN_DESKTOP);
  auto third = request("process:run", RUN_DESKTOP);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "2 programs that pages started are running already; wait for one to end");
  ASSERT_TRUE(pump_until_answered(*first, 10s));
  ASSERT_TRUE(pump_until_answered(*second, 10s));
  EXPECT_EQ(first->value["code"], 0);
  // Their places are free again.
  EXPECT_EQ(run()["code"], 0);
}

TEST_F(ProcessRun, AMissingProgramIsAnErrorAnswer) {
  auto answer = request("process:run", RUN_DESKTOP);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message.rfind("cannot run desktop: ", 0), 0u) << answer.error().message;
}

TEST_F(ProcessRun, APageThatGoesBeforeTheAnswerGetsNothing) {
  stand_in("sleep 0.3; echo done");
  auto gone = request_later("process:run", RUN_DESKTOP);
  auto other_window = request_later("process:run", RUN_DESKTOP, "second", "doc-second");
  app().show_page("main", LOCAL_PAGE, "doc-next");
  ASSERT_TRUE(pump_until_answered(*other_window, 10s));
  EXPECT_EQ(other_window->value["stdout"], "done\n");
  // Both ran to their end; the first answer went nowhere.
  app().pump_for(300ms);
  EXPECT_FALSE(gone->answered);
}

TEST_F(ProcessRun, AnApplicationThatGoesStopsItsRunsAtOnce) {
  stand_in("echo $$; exec sleep 30");
  auto later = request_later("process:run", RUN_DESKTOP);
  std::this_thread::sleep_for(200ms);
  const auto started = std::chrono::steady_clock::now();
  handle.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(later->answered);
}

}  // namespace
}  // namespace kesta::scripting
