#pragma once

// Builds one toplevel window with its web view from a window description:
// title, size of the client area, minimum size, centred placement, icon, and
// the application menu bar above the web view. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "config/shell_config.h"

namespace kesta::platform::gtk {

struct WebWindowWidgets {
  GtkWindow* window = nullptr;        // owned by GTK's list of toplevels until destroyed
  WebKitWebView* web_view = nullptr;  // owned by the window
};

// `menu_bar` (floating or null) is placed at the top of the window, and
// `accel_group` (or null) attached to it. The window is shown when this
// returns; its web view has loaded nothing yet.
WebWindowWidgets create_web_window(const config::WindowConfig& config,
                                   const std::optional<config::Icon>& icon, GtkWidget* menu_bar,
                                   GtkAccelGroup* accel_group);

}  // namespace kesta::platform::gtk
