#pragma once

// Builds one toplevel window from a window description: title, size of the
// client area, minimum size, centred placement, icon and background; the
// application menu bar joins it at the top and the web view below that
// (web_engine.h). The window goes on screen before either exists, so that
// neither the fonts of the menu bar nor the web engine's start-up keep it
// away. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "config/shell_config.h"

namespace kesta::platform::gtk {

struct WindowFrame {
  GtkWindow* window = nullptr;  // owned by GTK's list of toplevels until destroyed
  GtkBox* content = nullptr;    // holds the menu bar, and the web view below it
};

// Builds the window and puts it on screen at once, painted in the
// configured background from its first frame, with `accel_group` (or null)
// attached.
WindowFrame create_window_frame(const config::WindowConfig& config, const std::optional<config::Icon>& icon,
                                GtkAccelGroup* accel_group);

// What the window does with a key that neither the page nor the widget with
// the focus took, before the menus' shortcuts see it: true when it took the
// key. Kept with the window.
using WindowKeyHook = std::function<bool(const GdkEventKey* event)>;
void set_window_key_hook(GtkWindow* window, WindowKeyHook hook);

// Places `menu_bar` (floating) at the top of the window, above anything
// already in it, in the theme's own colours.
void add_menu_bar(const WindowFrame& frame, GtkWidget* menu_bar);

}  // namespace kesta::platform::gtk
