#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "channel/channel.h"
#include "channel/socket_path.h"
#include "pages/builtin_pages.h"
#include "shell/shutdown.h"
#include "sidecar/port.h"
#include "sidecar/server.h"
#include "sidecar/setup.h"
#include "sidecar/sidecar_test_support.h"
#include "state/app_state.h"
#include "support/scoped_env.h"

namespace kesta::sidecar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::ScopedEnv;

TEST(SetupSidecar, StartsRecordsForwardsAndNavigatesInOrder) {
  test::BackendDir dir;
  dir.place_standin();
  auto app = test::make_app(dir.path());
  ASSERT_TRUE(app);
  uint16_t port = free_loopback_port().value_or(0);
  ASSERT_NE(port, 0);
  auto report = dir / "report.json";
  ScopedEnv port_env("DESKTOP_PORT", std::to_string(port));
  ScopedEnv report_env("STANDIN_REPORT", report.string());
  ScopedEnv line_env("STANDIN_STDOUT_LINES", "hello from the backend");
  ::unsetenv("SECRET_KEY_BASE");

  auto runtime = TaskRuntime::create(1);
  ASSERT_TRUE(runtime);
  std::atomic<int> channel_starts{0};
  SetupOptions options;
  options.start_channel = [&](platform::AppHandle) { ++channel_starts; };
  options.timing = ReadinessTiming{10s, 50ms};
  options.runtime = runtime->get();

  app->start(nullptr);
  test::FdCapture out(STDOUT_FILENO);
  setup_sidecar(*app, options);
  bool navigated = app->wait_for_navigations(1, 10s);
  bool all_lines = test::eventually([&] { return channel_starts == 1 && out.lines().size() >= 4; });
  out.restore();
  ASSERT_TRUE(navigated);
  ASSERT_TRUE(all_lines) << out.text();

  auto state = app->state<state::AppState>();
  std::optional<uint32_t> pid;
  {
    auto guard = state->lock();
    ASSERT_TRUE(guard.sidecar().has_value());
    pid = guard.sidecar()->pid;
    EXPECT_TRUE(guard.sidecar()->child.has_value());
  }
  ASSERT_TRUE(pid);
  std::string address = "127.0.0.1:" + std::to_string(port);
  auto lines = out.lines();
  EXPECT_EQ(lines.front(), "Sidecar process started with PID: " + std::to_string(*pid));
  // The forwarded line may come at any point after the start line.
  std::erase(lines, "hello from the backend");
  EXPECT_EQ(lines, (std::vector<std::string>{"Sidecar process started with PID: " + std::to_string(*pid),
                                             "Waiting for the Elixir server to start on " + address + "...",
                                             "Starting sidecar channel (heartbeat + desktop commands)..."}));
  EXPECT_EQ(app->navigations().at(0).url, "http://" + address);

  auto data = nlohmann::json::parse(test::wait_for_report(report));
  EXPECT_EQ(data["argv"], nlohmann::json::array({"--no-halt"}));
  EXPECT_EQ(data["env"]["PORT"], std::to_string(port));
  std::string secret = data["env"]["SECRET_KEY_BASE"];
  EXPECT_EQ(secret.size(), 96u);
  // The secret is never printed.
  EXPECT_EQ(out.text().find(secret), std::string::npos);
  EXPECT_EQ(data["env"]["KESTA_SHELL_PID"], std::to_string(::getpid()));

  // The backend's temporary folder is a fresh folder of this run, inside the
  // user's temporary folder, that only the user may enter.
  const std::string run_folder = data["env"]["TMPDIR"];
  const std::string user_temp = channel::temp_directory().value_or("");
  ASSERT_FALSE(user_temp.empty());
  EXPECT_EQ(std::filesystem::path(run_folder).parent_path(), std::filesystem::path(user_temp));
  EXPECT_TRUE(std::filesystem::path(run_folder).filename().string().starts_with("kesta-"));
  struct stat info {};
  ASSERT_EQ(::stat(run_folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());

  test::FdCapture quiet(STDOUT_FILENO);
  shell::kill_sidecar(*app, shell::StopTiming{1000ms, 20ms, 0ms});
  quiet.restore();
  EXPECT_FALSE(test::process_exists(static_cast<pid_t>(*pid)));
  // Once the backend has stopped, its folder goes.
  EXPECT_FALSE(std::filesystem::exists(run_folder));
}

// The same stand-in, which takes a handed-down socket when it gets one,
// with and without the file that declares it: only the declaration brings
// the socket, and either way the backend serves on the port it was told.
TEST(SetupSidecar, HandsTheListeningSocketDownOnlyWhenTheBundleDeclaresIt) {
  for (const bool declared : {true, false}) {
    test::BackendDir dir;
    dir.place_standin();
    if (declared) std::ofstream(dir / "desktop.listen-fds");
    auto app = test::make_app(dir.path());
    ASSERT_TRUE(app);
    auto report = dir / "report.json";
    ScopedEnv report_env("STANDIN_REPORT", report.string());
    ScopedEnv take_env("STANDIN_TAKE_SOCKET", "1");
    // Starts serving only once the test has looked at the port.
    auto gate = dir / "serve-now";
    ScopedEnv gate_env("STANDIN_LISTEN_WHEN", gate.string());
    ::unsetenv("DESKTOP_PORT");
    ::unsetenv("KESTA_PORT");

    auto runtime = TaskRuntime::create(1);
    ASSERT_TRUE(runtime);
    SetupOptions options;
    options.start_channel = [](platform::AppHandle) {};
    options.timing = ReadinessTiming{10s, 50ms, 2ms};
    options.runtime = runtime->get();
    app->start(nullptr);
    test::FdCapture out(STDOUT_FILENO);
    setup_sidecar(*app, options);
    auto data = nlohmann::json::parse(test::wait_for_report(report));
    const uint16_t port = static_cast<uint16_t>(std::stoi(data["env"]["PORT"].get<std::string>()));
    if (declared) {
      EXPECT_EQ(data["env"]["LISTEN_FDS"], "1");
      EXPECT_EQ(data["env"]["LISTEN_PID"], std::to_string(data["pid"].get<int>()));
      EXPECT_EQ(data["fd3_listens_on"], port);
      // Nothing accepted yet: still on the loading page, though the port
      // has listened since before the backend started.
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(app->navigations().empty());
    } else {
      EXPECT_FALSE(data["env"].contains("LISTEN_FDS"));
      EXPECT_TRUE(data["fd3_listens_on"].is_null());
    }
    // Opening the gate file creates it; the stream closes at once.
    std::ofstream{gate.string()}.close();
    ASSERT_TRUE(app->wait_for_navigations(1, 10s)) << declared;
    bool all_lines = test::eventually([&] { return out.lines().size() >= 3; });
    out.restore();
    ASSERT_TRUE(all_lines) << out.text();
    EXPECT_EQ(app->navigations().at(0).url, "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(out.lines().at(2), "Starting sidecar channel (heartbeat + desktop commands)...");
    test::FdCapture quiet(STDOUT_FILENO);
    shell::kill_sidecar(*app, shell::StopTiming{1000ms, 20ms, 0ms});
  }
}

TEST(SetupSidecar, TheChannelConnectsToTheSocketInTheRunFolderNotTheSharedOne) {
  channel::CHANNEL_RUNNING = true;
  test::BackendDir dir;
  dir.place_standin();
  auto app = test::make_app(dir.path());
  ASSERT_TRUE(app);
  uint16_t port = free_loopback_port().value_or(0);
  ASSERT_NE(port, 0);
  // The shell's own TMPDIR holds a socket file at the old, shared place; a
  // channel that still looked there would never meet the backend.
  const std::string user_temp = channel::temp_directory().value_or("");
  ASSERT_FALSE(user_temp.empty());
  auto connections = dir / "connections.txt";
  ScopedEnv port_env("DESKTOP_PORT", std::to_string(port));
  ScopedEnv channel_env("STANDIN_CHANNEL", "1");
  ScopedEnv log_env("STANDIN_CHANNEL_CONNECTIONS", connections.string());

  auto runtime = TaskRuntime::create(1);
  ASSERT_TRUE(runtime);
  SetupOptions options;
  options.timing = ReadinessTiming{10s, 50ms};
  options.runtime = runtime->get();
  app->start(nullptr);
  test::FdCapture out(STDOUT_FILENO);
  setup_sidecar(*app, options);
  bool connected = test::eventually(
      [&] { return out.text().find("Connected to sidecar channel") != std::string::npos; }, 15s);
  // The shell's connect completes once the kernel queues it, before the
  // stand-in has accepted it and noted it down: wait for the note.
  bool accepted = test::eventually([&] { return std::filesystem::exists(connections); }, 15s);
  shell::kill_sidecar(*app, shell::StopTiming{1000ms, 20ms, 0ms});
  out.restore();
  EXPECT_TRUE(connected) << out.text();
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(std::filesystem::exists(user_temp + "/desktop_heartbeat_kesta.sock"));
}

// The stand-in as `desktop` beside a started headless application, on a free
// port, with a runtime and options whose channel start is counted.
class StandinSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not quitting: an end during the quit is no failure to report.
    channel::CHANNEL_RUNNING = true;
    dir.place_standin();
    app = test::make_app(dir.path());
    ASSERT_TRUE(app);
    port = free_loopback_port().value_or(0);
    ASSERT_NE(port, 0);
    port_env.emplace("DESKTOP_PORT", std::to_string(port));
    auto made = TaskRuntime::create(1);
    ASSERT_TRUE(made);
    runtime = std::move(*made);
    options.start_channel = [this](platform::AppHandle) { ++channel_starts; };
    options.runtime = runtime.get();
    app->start(nullptr);
  }
  void TearDown() override {
    test::FdCapture quiet(STDOUT_FILENO);
    if (app) shell::kill_sidecar(*app, shell::StopTiming{1000ms, 20ms, 0ms});
  }

  test::BackendDir dir;
  std::shared_ptr<platform::headless::HeadlessApp> app;
  uint16_t port = 0;
  std::optional<ScopedEnv> port_env;
  std::unique_ptr<TaskRuntime> runtime;
  std::atomic<int> channel_starts{0};
  SetupOptions options;
};

TEST_F(StandinSetup, ABackendThatExitsAtOnceGetsTheFailurePageAtOnceNamingItsPath) {
  ScopedEnv exit_env("STANDIN_EXIT_AT_ONCE", "3");
  // The real deadline: only the backend's end may cut it short.
  test::FdCapture out(STDOUT_FILENO);
  test::FdCapture err(STDERR_FILENO);
  const auto started = std::chrono::steady_clock::now();
  setup_sidecar(*app, options);
  const bool navigated = app->wait_for_navigations(1, 10s);
  const auto waited = std::chrono::steady_clock::now() - started;
  const bool both_lines = test::eventually([&] { return err.lines().size() >= 2; }, 2s);
  err.restore();
  out.restore();
  ASSERT_TRUE(navigated);
  ASSERT_TRUE(both_lines) << err.text();
  EXPECT_LT(waited, 2s);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "error: the Elixir sidecar never listened on " + address +
                                 " \xE2\x80\x94 giving up. Run Contents/MacOS/desktop directly to see why.",
                             "error: the Elixir sidecar exited with status 3 before it listened"}));
  EXPECT_EQ(app->navigations().at(0).url, pages::failure_page_url((dir.path() / "desktop").string()));
  EXPECT_EQ(channel_starts, 0);
}

TEST_F(StandinSetup, ABackendStartedWithoutAChannelSaysWhyInOneLine) {
  // A temporary folder where others could swap the run's folder, and no
  // runtime folder to fall back on.
  const std::string shared = (dir / "shared").string();
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ScopedEnv tmpdir("TMPDIR", shared);
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  auto report = dir / "report.json";
  ScopedEnv report_env("STANDIN_REPORT", report.string());
  ScopedEnv never("STANDIN_NEVER_LISTEN", "1");
  options.timing = ReadinessTiming{10s, 50ms};
  test::FdCapture out(STDOUT_FILENO);
  test::FdCapture err(STDERR_FILENO);
  setup_sidecar(*app, options);
  auto data = nlohmann::json::parse(test::wait_for_report(report));
  err.restore();
  out.restore();
  ASSERT_EQ(err.lines().size(), 1u) << err.text();
  EXPECT_EQ(err.lines()[0], "cannot make the sidecar channel's folder: the folder " + shared +
                                "/kesta-XXXXXX lies in " + shared +
                                ", where other users may replace it; and XDG_RUNTIME_DIR is not set");
  // The backend runs all the same, and is not told a folder of the run.
  EXPECT_EQ(data["env"]["TMPDIR"], shared);
  for (const auto& entry : fs::directory_iterator(shared)) {
    EXPECT_FALSE(entry.is_directory()) << entry.path();
  }
}

TEST(SetupSidecar, PassesAGivenSecretUnchangedEvenWhenEmpty) {
  for (const std::string& given : {std::string("from the environment"), std::string()}) {
    test::BackendDir dir;
    dir.place_standin();
    auto app = test::make_app(dir.path());
    ASSERT_TRUE(app);
    auto report = dir / "report.json";
    ScopedEnv report_env("STANDIN_REPORT", report.string());
    ScopedEnv never("STANDIN_NEVER_LISTEN", "1");
    ScopedEnv secret_env("SECRET_KEY_BASE", given);
    auto runtime = TaskRuntime::create(1);
    ASSERT_TRUE(runtime);
    test::FdCapture out(STDOUT_FILENO);
    ASSERT_TRUE(start_server(*app, pick_port(), **runtime));
    auto data = nlohmann::json::parse(test::wait_for_report(report));
    EXPECT_EQ(data["env"]["SECRET_KEY_BASE"], given);
    shell::kill_sidecar(*app, shell::StopTiming{1000ms, 20ms, 0ms});
  }
}

TEST(StartSidecarChannel, AChannelThreadThatCannotStartStopsTheBackendBeforeFailing) {
  test::BackendDir dir;
  dir.place_standin();
  auto app = test::make_app(dir.path());
  ASSERT_TRUE(app);
  ScopedEnv never("STANDIN_NEVER_LISTEN", "1");
  auto runtime = TaskRuntime::create(1);
  ASSERT_TRUE(runtime);
  test::FdCapture out(STDOUT_FILENO);
  ASSERT_TRUE(start_server(*app, pick_port(), **runtime));
  out.restore();
  auto state = app->state<state::AppState>();
  std::optional<uint32_t> pid = state->lock().sidecar()->pid;
  ASSERT_TRUE(pid);
  ASSERT_TRUE(test::process_exists(static_cast<pid_t>(*pid)));

  channel::ChannelOptions options;
  options.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  test::FdCapture err(STDERR_FILENO);
  start_sidecar_channel(app, std::move(options));
  err.restore();

  EXPECT_EQ(app->exit_status(), EXIT_FAILURE);
  ASSERT_EQ(err.lines().size(), 1u) << err.text();
  EXPECT_EQ(err.lines()[0].rfind("failed to spawn thread: the sidecar channel thread cannot be created: ", 0),
            0u)
      << err.text();
  // The backend is gone by the time the process would have ended, not left
  // to outlive the shell.
  EXPECT_FALSE(test::process_exists(static_cast<pid_t>(*pid)));
  EXPECT_FALSE(state->lock().sidecar().has_value());
}

TEST(StartServer, WithoutTheFacilityIsFatalWithTheSetupMessage) {
  test::BackendDir dir;
  // AppState is present and just the facility is left out, so the failure can be put down to the
  // facility.
  auto app = test::make_app(dir.path(), {.with_state = true, .with_facility = false});
  ASSERT_TRUE(app);
  auto runtime = TaskRuntime::create(1);
  ASSERT_TRUE(runtime);
  test::FdCapture err(STDERR_FILENO);
  // The failure comes back as a false result along with the recorded exit status, so a caller must
  // check the result before going on.
  EXPECT_FALSE(start_server(*app, 5000, **runtime));
  err.restore();
  ASSERT_EQ(err.lines().size(), 1u);
  EXPECT_EQ(err.lines()[0].rfind("failed to setup `desktop` sidecar: ", 0), 0u) << err.text();
  EXPECT_EQ(app->exit_status(), EXIT_FAILURE);
}

}  // namespace
}  // namespace kesta::sidecar
