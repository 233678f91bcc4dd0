#pragma once

// The window and web-view operations of page scripts on GTK: queries and
// actions on a window (the one that shows the page, unless the argument
// "label" names another), and windows with web views of their own. Sizes
// and positions are logical pixels; positions are on the screen, and the
// outer ones are the window manager's frame's. Main thread only.

#include <string>
#include <utility>
#include <vector>

#include "platform/script_requests.h"

namespace kesta::platform::gtk {

// Operation name and handler, for the application's built-in operations.
std::vector<std::pair<std::string, ScriptCommandHandler>> window_commands();

}  // namespace kesta::platform::gtk
