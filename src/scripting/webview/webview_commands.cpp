#include "scripting/webview/webview_commands.h"

#include "platform/app.h"
#include "platform/window_system.h"
#include "scripting/window/window_lookup.h"
#include "scripting/window/window_requests.h"

namespace kesta::scripting {

namespace {

using Json = nlohmann::json;

// The app's windows share one web process, and each costs a page in it and a
// web view in the shell (a few MiB): at this bound the whole app stays well
// below a gibibyte, and a page that opens windows in a loop is stopped.
constexpr size_t MAX_WINDOWS = 48;

Result<Json> create_window(App& app, const ScriptCall& call) {
  auto system = window_system_of(app);
  if (!system) return system.error();
  if (app.window_labels().size() >= MAX_WINDOWS) {
    return Error{call.operation + ": the app may have at most " + std::to_string(MAX_WINDOWS) +
                 " windows; close one first"};
  }
  auto request =
      read_new_window_request(call.args, app.config(), app.window_labels(), (*system)->app_origins());
  if (!request) return request.error();
  auto opened = (*system)->open_page_window(*request);
  if (!opened) return opened.error();
  return Json{{"label", request->label}};
}

Result<Json> list_webviews(App& app, const ScriptCall&) {
  Json list = Json::array();
  for (const auto& label : app.window_labels()) {
    list.push_back({{"label", label}, {"window", label}, {"url", app.page_url(label).value_or("")}});
  }
  return list;
}

Result<Json> position(App& app, const ScriptCall& call) {
  auto view = target_window_control(app, call);
  if (!view) return view.error();
  const auto at = (*view)->web_view_position();
  return Json{{"x", at.x}, {"y", at.y}};
}

Result<Json> size(App& app, const ScriptCall& call) {
  auto view = target_window_control(app, call);
  if (!view) return view.error();
  const auto extent = (*view)->web_view_size();
  return Json{{"width", extent.width}, {"height", extent.height}};
}

Result<Json> toggle_devtools(App& app, const ScriptCall& call) {
  auto view = target_window_control(app, call);
  if (!view) return view.error();
  auto open = (*view)->toggle_devtools();
  if (!open) return open.error();
  return Json(*open);
}

}  // namespace

std::vector<std::pair<std::string, ScriptCommandHandler>> webview_commands() {
  return {
      {"webview:create_window", create_window},
      {"webview:list_webviews", list_webviews},
      {"webview:position", position},
      {"webview:size", size},
      {"webview:toggle_devtools", toggle_devtools},
  };
}

}  // namespace kesta::scripting
