#pragma once

// Builds one toplevel window from a window description: title, size of the
// client area, minimum size, centred placement, icon, background, and the
// application menu bar at the top; the web view comes below it later
// (web_engine.h). The window goes on screen before the web view exists, so
// that the web engine's start-up does not keep it away. Main thread only.

#include <gtk/gtk.h>

#include <optional>

#include "config/shell_config.h"

namespace kesta::platform::gtk {

struct WindowFrame {
  GtkWindow* window = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkBox* content = nullptr;    // holds the menu bar, and the web view below it
};

// Builds the window and puts it on screen at once, painted in the
// configured background from its first frame. `menu_bar` (floating or
// null) is placed at the top and `accel_group` (or null) attached.
WindowFrame create_window_frame(const config::WindowConfig& config, const std::optional<config::Icon>& icon,
                                GtkWidget* menu_bar, GtkAccelGroup* accel_group);

}  // namespace kesta::platform::gtk
