#pragma once

// The web-views facility of the script interface. Each window has one web
// view, named after it.
//
//   webview:create_window {label, url, title?, width?, height?, x?, y?}
//                                  -> {label}; see read_new_window_request
//   webview:list_webviews          -> [{label, window, url}]
//   webview:position {label?}      -> {x, y}, in its window
//   webview:size {label?}          -> {width, height}
//   webview:toggle_devtools {label?} -> whether the inspector is open now

#include <string>
#include <utility>
#include <vector>

#include "scripting/request.h"

namespace kesta::scripting {

std::vector<std::pair<std::string, ScriptCommandHandler>> webview_commands();

}  // namespace kesta::scripting
