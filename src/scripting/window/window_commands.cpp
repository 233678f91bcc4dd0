/*
 * Builds the table that maps each window and screen operation of page scripts to its handler.
 * Window operations go through small adapters that find the window at call time and then run an
 * action on it: on_target honours the "label" argument, on_own ignores it, and act, query and
 * query_state are shorthands on top of on_target. Operations on the screen, and hide, which has to
 * look at all windows, take the App themselves. Arguments are read before a window is changed, so
 * a refused call leaves it as it was. Failures travel back as the error of a Result, and an action
 * with nothing to tell answers null.
 */
#include "scripting/window/window_commands.h"

#include "platform/app.h"
#include "platform/window_system.h"
#include "scripting/args.h"
#include "scripting/events/page_events.h"
#include "scripting/window/window_lookup.h"
#include "scripting/window/window_requests.h"

namespace kesta::scripting {

namespace {

using Json = nlohmann::json;
using platform::Extent;
using platform::WindowControl;
using platform::WindowState;
using platform::WindowSystem;
using Action = std::function<Result<Json>(WindowSystem&, WindowControl&, const ScriptCall&)>;

// An operation on the window named by "label", else the page's own.
ScriptCommandHandler on_target(Action action) {
  // The closure owns the action because the handler outlives this call. The window is looked up
  // anew at each call, so one that has closed since the table was built gives an error and not a
  // dangling pointer.
  return [action = std::move(action)](App& app, const ScriptCall& call) -> Result<Json> {
    auto window = target_window_control(app, call);
    if (!window) return window.error();
    // The window system needs no null check here: target_window_control has already returned an
    // error if there is none.
    return action(*app.window_system(), **window, call);
  };
}

// An operation on the window that shows the page, whatever the arguments
// say: a page's drag area moves its own window.
ScriptCommandHandler on_own(Action action) {
  // The lookup is done by hand because target_window_control would follow a "label" argument.
  return [action = std::move(action)](App& app, const ScriptCall& call) -> Result<Json> {
    auto system = window_system_of(app);
    if (!system) return system.error();
    WindowControl* window = (*system)->window(call.window_label);
    if (!window) return Error{"no window \"" + call.window_label + "\""};
    return action(**system, *window, call);
  };
}

// A plain action on the target window, answered with null.
ScriptCommandHandler act(void (WindowControl::*action)()) {
  // The method returns void, so there is no failure to report. Operations that return a Result,
  // such as center, go through on_target and answer instead.
  return on_target([action](WindowSystem&, WindowControl& window, const ScriptCall&) -> Result<Json> {
    (window.*action)();
    return Json(nullptr);
  });
}

// The state itself is a Result: where it cannot be told, the page gets that error and not a
// misleading false.
ScriptCommandHandler query_state(WindowState state) {
  return on_target([state](WindowSystem&, WindowControl& window, const ScriptCall&) -> Result<Json> {
    auto value = window.state(state);
    if (!value) return value.error();
    return Json(*value);
  });
}

Json point(platform::ScreenPoint at) { return Json{{"x", at.x}, {"y", at.y}}; }
Json extent(Extent size) { return Json{{"width", size.width}, {"height", size.height}}; }
// Having no monitor is an ordinary answer, so it becomes null and not an error.
Json monitor_or_null(const std::optional<MonitorInfo>& monitor) {
  return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// Turns a Result without a value into a script answer: an error passes through, success becomes
// null.
Result<Json> answer(Result<void> done) {
  if (!done) return done.error();
  return Json(nullptr);
}

// If the current state cannot be read, nothing is changed, since the direction of the toggle would
// be a guess. The table uses this function twice, once for the page's own window and once for the
// target window.
Result<Json> toggle_maximize(WindowSystem&, WindowControl& window, const ScriptCall&) {
  auto maximized = window.state(WindowState::maximized);
  if (!maximized) return maximized.error();
  if (*maximized) {
    window.unmaximize();
  } else {
    window.maximize();
  }
  return Json(nullptr);
}

Result<Json> set_fullscreen(WindowSystem&, WindowControl& window, const ScriptCall& call) {
  // Two layers: the Result carries a reading error, and the optional inside it is empty when the
  // page gave no value. Both are refused before the double dereference below.
  auto wanted = args::optional_boolean(call.args, "fullscreen");
  if (!wanted) return wanted.error();
  if (!*wanted) return Error{"\"fullscreen\" must be true or false"};
  window.set_fullscreen(**wanted);
  return Json(nullptr);
}

Result<Json> set_title(WindowSystem&, WindowControl& window, const ScriptCall& call) {
  auto title = args::string(call.args, "title");
  if (!title) return title.error();
  window.set_title(*title);
  return Json(nullptr);
}

Result<Json> set_size(WindowSystem&, WindowControl& window, const ScriptCall& call) {
  // Both sides are read before the resize, so a valid width with a height of 0 changes neither.
  auto size = read_window_size(call.args);
  if (!size) return size.error();
  window.resize(Extent{size->width, size->height});
  return Json(nullptr);
}

Result<Json> set_resizable(WindowSystem&, WindowControl& window, const ScriptCall& call) {
  auto resizable = args::boolean(call.args, "resizable");
  if (!resizable) return resizable.error();
  window.set_resizable(*resizable);
  return Json(nullptr);
}

Result<Json> set_always_on_top(WindowSystem&, WindowControl& window, const ScriptCall& call) {
  auto above = args::boolean(call.args, "always_on_top");
  if (!above) return above.error();
  // Unlike set_resizable, this request can fail, and its reason is passed on to the page.
  return answer(window.set_always_on_top(*above));
}

// Takes the App and not just the target window, because whether a window may be hidden depends on
// the state of all the others.
Result<Json> hide(App& app, const ScriptCall& call) {
  auto window = target_window_control(app, call);
  if (!window) return window.error();
  // Used below without a check: target_window_control has already read the same label from the
  // same call and returned on failure. The same holds for the window system.
  auto label = target_window(call);
  WindowSystem& system = *app.window_system();
  std::vector<ShownWindow> windows;
  for (const auto& each : app.window_labels()) {
    WindowControl* other = system.window(each);
    // A window that has no control, or whose state cannot be read, counts as not shown. It
    // therefore cannot serve as the window that stays on screen when another is hidden.
    auto shown = other ? other->state(WindowState::visible) : Result<bool>(false);
    windows.push_back({each, shown && *shown});
  }
  auto allowed = check_hide(*label, windows);
  if (!allowed) return allowed.error();
  (*window)->hide();
  return Json(nullptr);
}

// Needs the window system but no window, so a "label" argument plays no part.
Result<Json> primary_monitor(App& app, const ScriptCall&) {
  auto system = window_system_of(app);
  if (!system) return system.error();
  return monitor_or_null((*system)->primary_monitor());
}

Result<Json> monitor_from_point(App& app, const ScriptCall& call) {
  auto system = window_system_of(app);
  if (!system) return system.error();
  auto at = read_screen_point(call.args);
  if (!at) return at.error();
  // Not the nearest monitor for a point that lies outside every one.
  auto monitors = (*system)->monitors();
  // The index is valid only for the list it was computed from, so the monitors are fetched once
  // and kept in a local.
  auto index = monitor_holding(monitors, *at);
  return index ? monitor_json(monitors[*index]) : Json(nullptr);
}

Result<Json> available_monitors(App& app, const ScriptCall&) {
  auto system = window_system_of(app);
  if (!system) return system.error();
  // Starts as an array so that a desktop without monitors answers [] and not null, which is what a
  // default Json would give.
  Json list = Json::array();
  for (const auto& monitor : (*system)->monitors()) list.push_back(monitor_json(monitor));
  return list;
}

Result<Json> cursor_position(App& app, const ScriptCall&) {
  auto system = window_system_of(app);
  if (!system) return system.error();
  // Can fail where the desktop does not tell the position. The error is then the answer, not a
  // made-up point.
  auto at = (*system)->cursor_position();
  if (!at) return at.error();
  return point(*at);
}

}  // namespace

// The strings are the operation names that pages use, so renaming one breaks the scripts that call
// it.
std::vector<std::pair<std::string, ScriptCommandHandler>> window_commands() {
  // Wraps a read that cannot fail, whatever type it returns, as long as Json can be built from it.
  // Reads that return a Result need query_state or an action of their own.
  auto query = [](auto read) {
    return on_target([read](WindowSystem& system, WindowControl& window, const ScriptCall&) -> Result<Json> {
      return Json(read(system, window));
    });
  };
  return {
      {"window:start_dragging", on_own([](WindowSystem&, WindowControl& window, const ScriptCall&) {
         return answer(window.start_dragging());
       })},
      {"window:internal_toggle_maximize", on_own(toggle_maximize)},
      {"window:toggle_maximize", on_target(toggle_maximize)},
      {"window:maximize", act(&WindowControl::maximize)},
      {"window:unmaximize", act(&WindowControl::unmaximize)},
      {"window:minimize", act(&WindowControl::minimize)},
      {"window:show", act(&WindowControl::show)},
      {"window:close", act(&WindowControl::close)},
      // A window manager may hold the focus back from a request that no user
      // input came with.
      {"window:set_focus", act(&WindowControl::focus)},
      {"window:center", on_target([](WindowSystem&, WindowControl& window, const ScriptCall&) {
         return answer(window.center());
       })},
      {"window:hide", hide},
      {"window:set_fullscreen", on_target(set_fullscreen)},
      {"window:set_title", on_target(set_title)},
      {"window:set_size", on_target(set_size)},
      {"window:set_resizable", on_target(set_resizable)},
      {"window:set_always_on_top", on_target(set_always_on_top)},
      {"window:list_windows",
       [](App& app, const ScriptCall&) -> Result<Json> { return Json(app.window_labels()); }},
      {"window:title", query([](WindowSystem&, WindowControl& window) { return window.title(); })},
      {"window:theme",
       query([](WindowSystem& system, WindowControl&) { return std::string(theme_name(system.theme())); })},
      {"window:scale_factor",
       query([](WindowSystem&, WindowControl& window) { return window.scale_factor(); })},
      {"window:inner_position",
       query([](WindowSystem&, WindowControl& window) { return point(window.inner_position()); })},
      {"window:outer_position",
       query([](WindowSystem&, WindowControl& window) { return point(window.outer_position()); })},
      {"window:inner_size",
       query([](WindowSystem&, WindowControl& window) { return extent(window.inner_size()); })},
      {"window:outer_size",
       query([](WindowSystem&, WindowControl& window) { return extent(window.outer_size()); })},
      {"window:is_fullscreen", query_state(WindowState::fullscreen)},
      {"window:is_minimized", query_state(WindowState::minimized)},
      {"window:is_maximized", query_state(WindowState::maximized)},
      {"window:is_focused", query_state(WindowState::focused)},
      {"window:is_decorated", query_state(WindowState::decorated)},
      {"window:is_resizable", query_state(WindowState::resizable)},
      {"window:is_maximizable", query_state(WindowState::maximizable)},
      {"window:is_minimizable", query_state(WindowState::minimizable)},
      {"window:is_closable", query_state(WindowState::closable)},
      {"window:is_visible", query_state(WindowState::visible)},
      {"window:is_enabled", query_state(WindowState::enabled)},
      {"window:is_always_on_top", query_state(WindowState::always_on_top)},
      // A window that was never on screen is on no monitor.
      {"window:current_monitor",
       query([](WindowSystem&, WindowControl& window) { return monitor_or_null(window.current_monitor()); })},
      {"window:primary_monitor", primary_monitor},
      {"window:monitor_from_point", monitor_from_point},
      {"window:available_monitors", available_monitors},
      {"window:cursor_position", cursor_position},
  };
}

}  // namespace kesta::scripting
