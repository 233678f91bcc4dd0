// The window operations of page scripts over a window system of the test's
// own: what each asks of the window, which window it acts on, and what the
// page is answered when the window system cannot do it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "platform/window_system.h"
#include "tests/scripting/fake_window_system.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;
using Json = nlohmann::json;
using fakes::FakeWindowSystem;

constexpr char LOCAL_PAGE[] = "http://localhost:4000/";

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_shell_app(platform);
    ASSERT_TRUE(built);
    app = std::static_pointer_cast<headless::HeadlessApp>(*built);
    app->add_window("main");
    app->add_window("other");
    system.windows["main"];
    system.windows["other"];
    system.screens = {{"left", {0, 0, 100, 100}, {0, 0, 100, 90}, 1}, {"right", {100, 0, 100, 100}, {}, 2}};
    app->set_window_system(&system);
  }

  Result<Json> request(const std::string& operation, const Json& args = Json::object(),
                       const std::string& label = "main") {
    return page_request(*app, label, LOCAL_PAGE, operation, args);
  }

  std::vector<std::string>& actions(const std::string& label) { return system.windows[label].actions; }

  headless::HeadlessPlatform platform;
  std::shared_ptr<headless::HeadlessApp> app;
  FakeWindowSystem system;
};

TEST_F(WindowCommands, EachActionReachesTheWindowNamedOrThePagesOwn) {
  struct Case {
    const char* operation;
    Json args;
    const char* window;
    const char* action;
  };
  const Case cases[] = {
      {"window:set_title", {{"title", "Hello"}}, "main", "title Hello"},
      {"window:set_title", {{"title", "There"}, {"label", "other"}}, "other", "title There"},
      {"window:set_size", {{"width", 640}, {"height", 480}}, "main", "resize 640x480"},
      {"window:set_fullscreen", {{"fullscreen", false}}, "main", "windowed"},
      {"window:set_resizable", {{"resizable", true}, {"label", "other"}}, "other", "resizable"},
      {"window:minimize", {{"label", "other"}}, "other", "minimize"},
      {"window:close", Json::object(), "main", "close"},
      // A drag area moves its own window, whatever the arguments name.
      {"window:start_dragging", {{"label", "other"}}, "main", "drag"},
  };
  for (const auto& c : cases) {
    actions("main").clear();
    actions("other").clear();
    auto answer = request(c.operation, c.args);
    ASSERT_TRUE(answer) << c.operation << ": " << answer.error().message;
    EXPECT_EQ(*answer, nullptr) << c.operation;
    EXPECT_EQ(actions(c.window), std::vector<std::string>{c.action}) << c.operation;
    const std::string other = std::string(c.window) == "main" ? "other" : "main";
    EXPECT_TRUE(actions(other).empty()) << c.operation;
  }
}

TEST_F(WindowCommands, BadArgumentsAndMissingWindowsChangeNothing) {
  const std::pair<const char*, Json> cases[] = {
      {"window:set_title", Json::object()},
      {"window:set_size", {{"width", 0}, {"height", 480}}},
      {"window:set_size", {{"width", "wide"}, {"height", 480}}},
      {"window:set_fullscreen", Json::object()},
      {"window:maximize", {{"label", "nowhere"}}},
      {"window:maximize", {{"label", 7}}},
  };
  for (const auto& [operation, args] : cases) {
    EXPECT_FALSE(request(operation, args)) << operation << " " << args.dump();
  }
  EXPECT_TRUE(actions("main").empty());
  EXPECT_TRUE(actions("other").empty());
  EXPECT_EQ(request("window:maximize", {{"label", "nowhere"}}).error().message, "no window \"nowhere\"");
}

TEST_F(WindowCommands, ToggleMaximizeFollowsTheWindowsState) {
  ASSERT_TRUE(request("window:toggle_maximize"));
  system.windows["main"].maximized = true;
  ASSERT_TRUE(request("window:internal_toggle_maximize", {{"label", "other"}}));
  EXPECT_EQ(actions("main"), (std::vector<std::string>{"maximize", "unmaximize"}));
  EXPECT_TRUE(actions("other").empty());
}

TEST_F(WindowCommands, TheLastShownWindowIsNeverHidden) {
  system.windows["other"].visible = false;
  auto refused = request("window:hide");
  EXPECT_FALSE(refused);
  EXPECT_TRUE(actions("main").empty());
  system.windows["other"].visible = true;
  EXPECT_TRUE(request("window:hide"));
  EXPECT_EQ(actions("main"), std::vector<std::string>{"hide"});
}

TEST_F(WindowCommands, WhatTheWindowSystemCannotDoIsTheAnswer) {
  system.windows["main"].minimized_unknown = "a compositor does not tell";
  EXPECT_EQ(request("window:is_minimized").error().message, "a compositor does not tell");
  EXPECT_EQ(request("window:set_always_on_top", {{"always_on_top", true}}).error().message,
            "no stacking here");
  EXPECT_EQ(request("window:center").error().message, "the window is not on screen");
  EXPECT_EQ(request("window:cursor_position").error().message, "no pointer");
}

TEST_F(WindowCommands, QueriesAnswerWhatTheWindowSystemTells) {
  EXPECT_EQ(*request("window:is_maximized"), false);
  EXPECT_EQ(*request("window:theme"), "dark");
  EXPECT_EQ(*request("window:scale_factor", {{"label", "other"}}), 2);
  EXPECT_EQ(*request("window:inner_position"), (Json{{"x", 10}, {"y", 20}}));
  EXPECT_EQ(*request("window:outer_size"), (Json{{"width", 302}, {"height", 222}}));
  EXPECT_EQ(*request("window:current_monitor"), nullptr);
  EXPECT_EQ(*request("window:primary_monitor"), nullptr);
  EXPECT_EQ(*request("window:list_windows"), (Json{"main", "other"}));
  EXPECT_EQ(*request("app:runtime_version"), "2.0");
  EXPECT_EQ(*request("webview:toggle_devtools"), true);
  EXPECT_EQ((*request("window:available_monitors")).size(), 2u);
  // The monitor that holds the point, not the nearest one.
  EXPECT_EQ((*request("window:monitor_from_point", {{"x", 150}, {"y", 50}}))["name"], "right");
  EXPECT_EQ(*request("window:monitor_from_point", {{"x", 150}, {"y", 500}}), nullptr);
}

TEST(WindowCommandsWithoutWindows, AnswerThatThePlatformHasNone) {
  headless::HeadlessPlatform platform;
  auto app = build_shell_app(platform);
  ASSERT_TRUE(app);
  for (const char* operation : {"window:set_title", "window:is_maximized", "webview:size"}) {
    auto answer = page_request(**app, "main", LOCAL_PAGE, operation, {{"title", "x"}});
    ASSERT_FALSE(answer) << operation;
    EXPECT_EQ(answer.error().message, "this platform has no windows") << operation;
  }
  EXPECT_EQ(*page_request(**app, "main", LOCAL_PAGE, "app:supports_multiple_windows"), false);
}

}  // namespace
}  // namespace kesta::scripting
