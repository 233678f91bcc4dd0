#pragma once

// The arguments of the window and web-view operations of page scripts,
// read and checked before anything on screen changes. Pure logic.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "config/shell_config.h"
#include "platform/script_requests.h"

namespace kesta::platform {

// Window sizes and positions are logical pixels within these bounds.
inline constexpr int MAX_WINDOW_EXTENT = 32767;
inline constexpr int MIN_WINDOW_EXTENT = 1;
inline constexpr size_t MAX_WINDOW_LABEL_LENGTH = 64;

// A label is 1 to 64 characters of letters, digits and "-_/:" .
Result<void> check_window_label(std::string_view label);

// The window an operation acts on: the one named by the argument "label",
// else the one that shows the requesting page.
Result<std::string> target_window(const ScriptCall& call);

struct NewWindowRequest {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> x;
  std::optional<int> y;
};

// webview:create_window {label, url, title?, width?, height?, x?, y?}. The
// label must be new; the address must be local content or lie at one of
// `app_origins`, the origins the shell itself sent its windows to (the
// backend's). Without a title the window has the application's name.
Result<NewWindowRequest> read_new_window_request(const nlohmann::json& args, const config::ShellConfig& config,
                                                 const std::vector<std::string>& existing_labels,
                                                 const std::vector<std::string>& app_origins);

struct WindowSize {
  int width = 0;
  int height = 0;
};

// window:set_size {width, height}.
Result<WindowSize> read_window_size(const nlohmann::json& args);

// A point on the screen, in logical pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// window:monitor_from_point {x, y}: whole numbers from -32767 to 32767.
Result<ScreenPoint> read_screen_point(const nlohmann::json& args);

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One monitor as the display describes it, in logical pixels.
struct MonitorInfo {
  // The model the monitor reports; none when it reports none.
  std::optional<std::string> name;
  ScreenArea area;
  // The area less the panels and docks of the desktop.
  ScreenArea work_area;
  int scale_factor = 1;
};

// The answer for one monitor: {name, position: {x, y}, size: {width,
// height}, work_area: {position, size}, scale_factor}, name null when the
// monitor has none.
nlohmann::json monitor_json(const MonitorInfo& monitor);

// The index of the first monitor whose area holds the point; none when the
// point lies outside every monitor.
std::optional<size_t> monitor_holding(std::span<const MonitorInfo> monitors, ScreenPoint point);

struct ShownWindow {
  std::string label;
  bool shown = false;
};

// window:hide may hide a window only while another one stays on screen:
// with none left, nothing could bring a window back (a second launch leaves
// the running one as it is, and the tray's items go to the backend).
Result<void> check_hide(std::string_view label, std::span<const ShownWindow> windows);

}  // namespace kesta::platform
