#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/shell_config.h"
#include "scripting/window/window_requests.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;

using Json = nlohmann::json;

class WindowRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = config::make_shell_config();
    ASSERT_TRUE(made);
    config = std::move(made.value());
  }

  config::ShellConfig config;
  const std::vector<std::string> labels = {"main"};
  const std::vector<std::string> origins = {"http://127.0.0.1:4123"};
};

TEST_F(WindowRequests, ANewWindowShowsTheAppsOwnPagesUnderANewLabel) {
  auto plain = read_new_window_request({{"label", "second"}, {"url", "http://localhost:4000/two"}}, config,
                                       labels, origins);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->label, "second");
  EXPECT_EQ(plain->title, "Kesta");
  EXPECT_EQ(plain->width, 800);
  EXPECT_EQ(plain->height, 600);
  EXPECT_FALSE(plain->x);

  auto placed = read_new_window_request({{"label", "tools/1"},
                                         {"url", "http://127.0.0.1:4123/tools"},
                                         {"title", "Tools"},
                                         {"width", 640},
                                         {"height", 480.0},
                                         {"x", -20},
                                         {"y", 30}},
                                        config, labels, origins);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(placed->title, "Tools");
  EXPECT_EQ(placed->height, 480);
  EXPECT_EQ(placed->x, -20);
  EXPECT_EQ(placed->y, 30);
}

TEST_F(WindowRequests, WhatCannotOpenAWindowIsAnErrorAnswer) {
  struct Case {
    Json args;
    const char* error;
  };
  const Json url = "http://localhost:4000/";
  const Case cases[] = {
      {Json::object(), "\"label\" must be a string"},
      {{{"label", 1}, {"url", url}}, "\"label\" must be a string"},
      {{{"label", ""}, {"url", url}}, "a window label has 1 to 64 characters"},
      {{{"label", std::string(65, 'a')}, {"url", url}}, "a window label has 1 to 64 characters"},
      // Labels meet the table's patterns: they hold no wildcard of their own.
      {{{"label", "ma*"}, {"url", url}}, "a window label holds only letters, digits and - _ / :"},
      {{{"label", "a b"}, {"url", url}}, "a window label holds only letters, digits and - _ / :"},
      {{{"label", "main"}, {"url", url}}, "a window \"main\" exists already"},
      {{{"label", "w"}}, "\"url\" must be a string"},
      {{{"label", "w"}, {"url", Json::array()}}, "\"url\" must be a string"},
      // Only local content and the backend's origin: not another port of
      // it, another site, or a built-in page.
      {{{"label", "w"}, {"url", "http://127.0.0.1:4124/"}},
       "a new window shows local content or the app's own pages only"},
      {{{"label", "w"}, {"url", "https://example.org/"}},
       "a new window shows local content or the app's own pages only"},
      {{{"label", "w"}, {"url", "data:text/html,x"}},
       "a new window shows local content or the app's own pages only"},
      {{{"label", "w"}, {"url", "http://localhost:4001/"}},
       "a new window shows local content or the app's own pages only"},
      // The shell's scheme is local content, but no page is served under it.
      {{{"label", "w"}, {"url", "kesta://x/"}},
       "a new window shows local content or the app's own pages only"},
      {{{"label", "w"}, {"url", url}, {"title", false}}, "\"title\" must be a string when given"},
      {{{"label", "w"}, {"url", url}, {"width", 0}}, "\"width\" must be a whole number from 1 to 32767"},
      {{{"label", "w"}, {"url", url}, {"width", "800"}}, "\"width\" must be a whole number from 1 to 32767"},
      {{{"label", "w"}, {"url", url}, {"height", 1e10}}, "\"height\" must be a whole number from 1 to 32767"},
      {{{"label", "w"}, {"url", url}, {"height", 10.5}}, "\"height\" must be a whole number from 1 to 32767"},
      {{{"label", "w"}, {"url", url}, {"x", 5}}, "\"x\" and \"y\" come together"},
      {{{"label", "w"}, {"url", url}, {"x", 5}, {"y", true}},
       "\"y\" must be a whole number from -32767 to 32767"},
  };
  for (const auto& c : cases) {
    auto request = read_new_window_request(c.args, config, labels, origins);
    ASSERT_FALSE(request) << c.args.dump();
    EXPECT_EQ(request.error().message, c.error) << c.args.dump();
  }
}

TEST_F(WindowRequests, SizesAndTargets) {
  auto size = read_window_size({{"width", 1024}, {"height", 700}});
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1024);
  for (const Json& bad : {Json::object(), Json{{"width", 10}}, Json{{"width", 10}, {"height", -1}},
                          Json{{"width", nullptr}, {"height", 10}}, Json{{"width", 40000}, {"height", 10}}}) {
    EXPECT_FALSE(read_window_size(bad)) << bad.dump();
  }

  ScriptCall call;
  call.window_label = "main";
  EXPECT_EQ(*target_window(call), "main");
  call.args = {{"label", "second"}};
  EXPECT_EQ(*target_window(call), "second");
  call.args = {{"label", 2}};
  EXPECT_FALSE(target_window(call));
}

TEST(ScreenRequests, APointIsTwoWholeNumbersOnTheScreen) {
  auto point = read_screen_point({{"x", -1920}, {"y", 1080.0}});
  ASSERT_TRUE(point) << point.error().message;
  EXPECT_EQ(point->x, -1920);
  EXPECT_EQ(point->y, 1080);
  struct Case {
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {Json::object(), "\"x\" must be a whole number from -32767 to 32767"},
      {Json::array(), "\"x\" must be a whole number from -32767 to 32767"},
      {{{"x", 1}}, "\"y\" must be a whole number from -32767 to 32767"},
      {{{"x", "1"}, {"y", 1}}, "\"x\" must be a whole number from -32767 to 32767"},
      {{{"x", 1}, {"y", nullptr}}, "\"y\" must be a whole number from -32767 to 32767"},
      {{{"x", 0.5}, {"y", 1}}, "\"x\" must be a whole number from -32767 to 32767"},
      {{{"x", 1}, {"y", -40000}}, "\"y\" must be a whole number from -32767 to 32767"},
  };
  for (const auto& c : cases) {
    auto read = read_screen_point(c.args);
    ASSERT_FALSE(read) << c.args.dump();
    EXPECT_EQ(read.error().message, c.error) << c.args.dump();
  }
}

TEST(ScreenRequests, AMonitorIsDescribedInOneShape) {
  MonitorInfo named{"HDMI-1", {1920, 0, 2560, 1440}, {1920, 32, 2560, 1408}, 2};
  EXPECT_EQ(monitor_json(named), Json::parse(R"({"name": "HDMI-1", "position": {"x": 1920, "y": 0},
      "size": {"width": 2560, "height": 1440},
      "work_area": {"position": {"x": 1920, "y": 32}, "size": {"width": 2560, "height": 1408}},
      "scale_factor": 2})"));
  MonitorInfo unnamed{std::nullopt, {0, 0, 800, 600}, {0, 0, 800, 600}, 1};
  EXPECT_TRUE(monitor_json(unnamed).at("name").is_null());
}

TEST(ScreenRequests, APointBelongsToTheMonitorThatHoldsItAndOutsideToNone) {
  // Side by side, the left one at negative coordinates, with a gap below
  // the shorter one.
  const MonitorInfo monitors[] = {
      {"left", {-1280, 0, 1280, 1024}, {}, 1},
      {"right", {0, 0, 1920, 1080}, {}, 1},
  };
  struct Case {
    ScreenPoint point;
    std::optional<size_t> monitor;
  };
  const Case cases[] = {
      {{-1280, 0}, 0},  {{-1, 1023}, 0},  {{0, 0}, 1},        {{1919, 1079}, 1},
      {{-1, 1024}, {}}, {{1920, 0}, {}},  {{0, 1080}, {}},    {{-1281, 5}, {}},
      {{-5, -1}, {}},   {{100, 1050}, 1}, {{-100, 1050}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_holding(monitors, c.point), c.monitor) << c.point.x << "," << c.point.y;
  }
  EXPECT_EQ(monitor_holding({}, {0, 0}), std::nullopt);
}

TEST(HidingWindows, TheLastWindowOnScreenStaysThere) {
  struct Case {
    std::vector<ShownWindow> windows;
    const char* hide;
    bool allowed;
  };
  const Case cases[] = {
      {{{"main", true}}, "main", false},
      {{{"main", true}, {"second", true}}, "main", true},
      {{{"main", true}, {"second", true}}, "second", true},
      {{{"main", false}, {"second", true}}, "second", false},
      // Hiding what is hidden already changes nothing.
      {{{"main", false}, {"second", true}}, "main", true},
      {{{"main", true}, {"second", false}, {"third", false}}, "main", false},
      {{{"main", true}, {"second", false}, {"third", true}}, "main", true},
  };
  for (const auto& c : cases) {
    auto checked = check_hide(c.hide, c.windows);
    EXPECT_EQ(static_cast<bool>(checked), c.allowed) << c.hide << " of " << c.windows.size();
    if (!checked) {
      EXPECT_EQ(checked.error().message,
                "the last window on screen cannot be hidden: nothing could show it again");
    }
  }
}

}  // namespace
}  // namespace kesta::scripting
