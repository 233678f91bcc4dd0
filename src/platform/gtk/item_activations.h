#pragma once

// The tray host's requests that a tray icon itself act: the
// StatusNotifierItem methods Activate (a click, on hosts that do not open
// the menu) and SecondaryActivate (a middle click). The indicator library
// answers them but tells its owner nothing unless one of the menu's items
// stands for the icon, so the shell reads them off its session-bus
// connection as they arrive.

#include <functional>
#include <string>

namespace kesta::platform::gtk {

// From the first call on, each such request for an object path under the
// indicator's prefix reaches `on_request` on the main thread, with the
// path. Later calls change nothing. Main thread only; without a session bus
// nothing arrives.
void watch_item_activations(std::function<void(const std::string& object_path)> on_request);

}  // namespace kesta::platform::gtk
