#pragma once

// The windows facility of the script interface, and the screen it sits on.
// Each operation acts on the window named by "label", else on the one that
// shows the page (a drag area always moves its own window):
//
//   window:list_windows                -> the labels, oldest first
//   window:title, window:theme ("light"/"dark"), window:scale_factor
//   window:inner_position, window:outer_position -> {x, y}
//   window:inner_size, window:outer_size         -> {width, height}
//   window:is_fullscreen, is_minimized, is_maximized, is_focused,
//     is_decorated, is_resizable, is_maximizable, is_minimizable,
//     is_closable, is_visible, is_enabled, is_always_on_top -> true / false
//   window:current_monitor, window:primary_monitor -> a monitor, or null
//   window:monitor_from_point {x, y}    -> the monitor holding it, or null
//   window:available_monitors           -> every monitor
//   window:cursor_position              -> {x, y}
//   window:center, close, hide, show, maximize, unmaximize, minimize,
//     toggle_maximize, internal_toggle_maximize, start_dragging, set_focus
//   window:set_fullscreen {fullscreen}, set_resizable {resizable},
//     set_size {width, height}, set_title {title},
//     set_always_on_top {always_on_top}  -> null
//
// What the window system cannot do or tell on this desktop is an error
// answer with the reason.

#include <string>
#include <utility>
#include <vector>

#include "scripting/request.h"

namespace kesta::scripting {

std::vector<std::pair<std::string, ScriptCommandHandler>> window_commands();

}  // namespace kesta::scripting
