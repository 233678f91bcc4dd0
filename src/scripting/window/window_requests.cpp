/*
 * Reads the arguments of window operations into plain values, and decides from values alone
 * whether a window may be created or hidden and which monitor holds a point. Readers stop at the
 * first bad argument and return its error, so a caller that gets a value can use it without
 * further checks. Nothing here touches a window: callers pass in the labels, origins, monitors and
 * shown states that the decisions need.
 */
#include "scripting/window/window_requests.h"

#include <algorithm>

#include "config/permissions.h"
#include "content_policy/navigation_policy.h"
#include "scripting/args.h"

namespace kesta::scripting {

Result<void> check_window_label(std::string_view label) {
  // size() counts bytes, which equals characters for a label that passes, since the set allowed
  // below is ASCII.
  if (label.empty() || label.size() > MAX_WINDOW_LABEL_LENGTH) {
    return Error{"a window label has 1 to " + std::to_string(MAX_WINDOW_LABEL_LENGTH) + " characters"};
  }
  // Labels meet the table's glob patterns: no '*' or '?' of their own.
  const bool plain = std::all_of(label.begin(), label.end(), [](char c) {
    // Spelled out as ranges because std::isalnum depends on the locale and is undefined for
    // negative char values.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '/' || c == ':';
  });
  if (!plain) return Error{"a window label holds only letters, digits and - _ / :"};
  return {};
}

Result<std::string> target_window(const ScriptCall& call) {
  auto label = args::optional_string(call.args, "label");
  if (!label) return label.error();
  return label->value_or(call.window_label);
}

Result<NewWindowRequest> read_new_window_request(const nlohmann::json& args,
                                                 const config::ShellConfig& config,
                                                 const std::vector<std::string>& existing_labels,
                                                 const std::vector<std::string>& app_origins) {
  NewWindowRequest request;
  auto label = args::string(args, "label");
  if (!label) return label.error();
  if (auto checked = check_window_label(*label); !checked) return checked.error();
  if (std::find(existing_labels.begin(), existing_labels.end(), *label) != existing_labels.end()) {
    return Error{"a window \"" + *label + "\" exists already"};
  }
  // Moved only now, as the duplicate check and its message still needed the label.
  request.label = std::move(*label);

  auto url = args::string(args, "url");
  if (!url) return url.error();
  // The shell's scheme counts as local content, but no page is served under
  // it: a window sent there would show the engine's error page.
  const bool local = config::classify_page(*url, config) == config::ContentOrigin::local &&
                     !content_policy::is_content_scheme_address(*url);
  // Origins are compared whole, not as prefixes: an app origin on port 80 does not admit the same
  // host on port 8080.
  const auto origin = content_policy::http_origin(*url);
  const bool app_page =
      origin && std::find(app_origins.begin(), app_origins.end(), *origin) != app_origins.end();
  if (!local && !app_page) return Error{"a new window shows local content or the app's own pages only"};
  request.url = std::move(*url);

  auto title = args::optional_string(args, "title");
  if (!title) return title.error();
  request.title = title->value_or(config.identity.display_name);

  // An omitted side keeps the request's own default. The cast to int loses nothing, since the
  // value is at most 32767.
  for (auto [name, field] : {std::pair{"width", &request.width}, std::pair{"height", &request.height}}) {
    auto value = args::optional_integer(args, name, MIN_WINDOW_EXTENT, MAX_WINDOW_EXTENT);
    if (!value) return value.error();
    if (*value) *field = static_cast<int>(**value);
  }
  // Negative values are valid, as a monitor can lie left of or above the origin.
  for (auto [name, field] : {std::pair{"x", &request.x}, std::pair{"y", &request.y}}) {
    auto value = args::optional_integer(args, name, -MAX_WINDOW_EXTENT, MAX_WINDOW_EXTENT);
    if (!value) return value.error();
    if (*value) *field = static_cast<int>(**value);
  }
  // A position is one point: half of it places nothing.
  if (request.x.has_value() != request.y.has_value()) return Error{"\"x\" and \"y\" come together"};
  return request;
}

// Unlike in a new window request, both sides are required here.
Result<WindowSize> read_window_size(const nlohmann::json& args) {
  auto width = args::integer(args, "width", MIN_WINDOW_EXTENT, MAX_WINDOW_EXTENT);
  if (!width) return width.error();
  auto height = args::integer(args, "height", MIN_WINDOW_EXTENT, MAX_WINDOW_EXTENT);
  if (!height) return height.error();
  return WindowSize{static_cast<int>(*width), static_cast<int>(*height)};
}

Result<ScreenPoint> read_screen_point(const nlohmann::json& args) {
  ScreenPoint point;
  for (auto [name, field] : {std::pair{"x", &point.x}, std::pair{"y", &point.y}}) {
    auto value = args::integer(args, name, -MAX_WINDOW_EXTENT, MAX_WINDOW_EXTENT);
    if (!value) return value.error();
    *field = static_cast<int>(*value);
  }
  return point;
}

namespace {

// Shared by the full area and the work area, so both have the same shape in the answer.
nlohmann::json area_json(const ScreenArea& area) {
  return {{"position", {{"x", area.x}, {"y", area.y}}},
          {"size", {{"width", area.width}, {"height", area.height}}}};
}

}  // namespace

nlohmann::json monitor_json(const MonitorInfo& monitor) {
  // Starts from the full area, which puts position and size at the top level, then adds the other
  // keys beside them.
  nlohmann::json answer = area_json(monitor.area);
  answer["name"] = monitor.name ? nlohmann::json(*monitor.name) : nlohmann::json(nullptr);
  answer["work_area"] = area_json(monitor.work_area);
  answer["scale_factor"] = monitor.scale_factor;
  return answer;
}

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds 0 to 1919, and
// 1920 falls to a neighbour that starts there. Where areas overlap, as with mirrored screens, the
// first in the list wins.
std::optional<size_t> monitor_holding(std::span<const MonitorInfo> monitors, ScreenPoint point) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    const ScreenArea& area = monitors[i].area;
    // In 64 bits: an area at the far edge of the range must not wrap.
    const int64_t right = int64_t{area.x} + area.width;
    const int64_t bottom = int64_t{area.y} + area.height;
    if (point.x >= area.x && point.x < right && point.y >= area.y && point.y < bottom) return i;
  }
  return std::nullopt;
}

// With A shown and B hidden, hiding A is refused, as no other window is shown, while hiding B is
// allowed. Once B is shown too, either may be hidden.
Result<void> check_hide(std::string_view label, std::span<const ShownWindow> windows) {
  bool others_shown = false;
  bool target_shown = false;
  for (const auto& window : windows) {
    (window.label == label ? target_shown : others_shown) |= window.shown;
  }
  // Hiding a hidden window changes nothing.
  if (others_shown || !target_shown) return {};
  return Error{"the last window on screen cannot be hidden: nothing could show it again"};
}

}  // namespace kesta::scripting
