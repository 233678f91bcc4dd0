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
#include "platform/window_types.h"
#include "scripting/request.h"

namespace kesta::scripting {

using platform::MonitorInfo;
using platform::NewWindowRequest;
using platform::ScreenArea;
using platform::ScreenPoint;

// Window sizes and positions are logical pixels within these bounds.
inline constexpr int MAX_WINDOW_EXTENT = 32767;
inline constexpr int MIN_WINDOW_EXTENT = 1;
inline constexpr size_t MAX_WINDOW_LABEL_LENGTH = 64;

// A label is 1 to 64 characters of letters, digits and "-_/:" .
Result<void> check_window_label(std::string_view label);

// The window an operation acts on: the one named by the argument "label",
// else the one that shows the requesting page.
Result<std::string> target_window(const ScriptCall& call);

// webview:create_window {label, url, title?, width?, height?, x?, y?}. The
// label must be new; the address must be local content or lie at one of
// `app_origins`, the origins the shell itself sent its windows to (the
// backend's). Without a title the window has the application's name.
Result<NewWindowRequest> read_new_window_request(const nlohmann::json& args,
                                                 const config::ShellConfig& config,
                                                 const std::vector<std::string>& existing_labels,
                                                 const std::vector<std::string>& app_origins);

struct WindowSize {
  int width = 0;
  int height = 0;
};

// window:set_size {width, height}.
Result<WindowSize> read_window_size(const nlohmann::json& args);

// window:monitor_from_point {x, y}: whole numbers from -32767 to 32767.
Result<ScreenPoint> read_screen_point(const nlohmann::json& args);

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

}  // namespace kesta::scripting
