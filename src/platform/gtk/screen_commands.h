#pragma once

// The screen as page scripts see it on GTK: the monitors and the pointer.
//
//   window:current_monitor    {label?} -> the monitor the window is mostly on, or null
//   window:primary_monitor    {}       -> the primary monitor, or null when the display names none
//   window:monitor_from_point {x, y}   -> the monitor that holds the point, or null
//   window:available_monitors {}       -> every monitor, in the display's order
//   window:cursor_position    {}       -> {x, y} of the pointer on the screen
//
// Monitors are described by monitor_json(); everything is in logical pixels.
// Main thread only.

#include <string>
#include <utility>
#include <vector>

#include "platform/script_requests.h"

namespace kesta::platform::gtk {

std::vector<std::pair<std::string, ScriptCommandHandler>> screen_commands();

}  // namespace kesta::platform::gtk
