// The window operations of page scripts over a window system of the test's
// own: what each asks of the window, which window it acts on, and what the
// page is answered when the window system cannot do it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "platform/window_system.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;
using Json = nlohmann::json;

constexpr char LOCAL_PAGE[] = "http://localhost:4000/";

// A window that records what it was asked to do.
class FakeWindow final : public WindowControl {
 public:
  std::vector<std::string> actions;
  bool maximized = false;
  bool visible = true;
  // What state() answers for the minimised state: a reason, as a Wayland
  // compositor gives, or the state.
  std::optional<std::string> minimized_unknown;

  std::string title() const override { return "fake"; }
  Result<bool> state(WindowState state) const override {
    if (state == WindowState::maximized) return maximized;
    if (state == WindowState::visible) return visible;
    if (state == WindowState::minimized && minimized_unknown) return Error{*minimized_unknown};
    return false;
  }
  int scale_factor() const override { return 2; }
  ScreenPoint inner_position() const override { return {10, 20}; }
  ScreenPoint outer_position() const override { return {9, 0}; }
  Extent inner_size() const override { return {300, 200}; }
  Extent outer_size() const override { return {302, 222}; }
  std::optional<MonitorInfo> current_monitor() const override { return std::nullopt; }
  ScreenPoint web_view_position() const override { return {0, 0}; }
  Extent web_view_size() const override { return {300, 200}; }
  Result<void> start_dragging() override {
    actions.push_back("drag");
    return {};
  }
  void maximize() override { actions.push_back("maximize"); }
  void unmaximize() override { actions.push_back("unmaximize"); }
  void minimize() override { actions.push_back("minimize"); }
  void set_fullscreen(bool on) override { actions.push_back(on ? "fullscreen" : "windowed"); }
  void set_title(const std::string& title) override { actions.push_back("title " + title); }
  void resize(Extent size) override {
    actions.push_back("resize " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  Result<void> center() override { return Error{"the window is not on screen"}; }
  void close() override { actions.push_back("close"); }
  void hide() override { actions.push_back("hide"); }
  void show() override { actions.push_back("show"); }
  void focus() override { actions.push_back("focus"); }
  void set_resizable(bool on) override { actions.push_back(on ? "resizable" : "fixed"); }
  Result<void> set_always_on_top(bool) override { return Error{"no stacking here"}; }
  Result<bool> toggle_devtools() override { return true; }
};

class FakeWindowSystem final : public WindowSystem {
 public:
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<MonitorInfo> screens;

  WindowControl* window(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  Result<void> open_page_window(const NewWindowRequest&) override { return Error{"not here"}; }
  std::vector<std::string> app_origins() const override { return {}; }
  Theme theme() const override { return Theme::dark; }
  std::vector<MonitorInfo> monitors() const override { return screens; }
  std::optional<MonitorInfo> primary_monitor() const override { return std::nullopt; }
  Result<ScreenPoint> cursor_position() const override { return Error{"no pointer"}; }
  Result<std::string> runtime_version() const override { return std::string("2.0"); }
};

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
