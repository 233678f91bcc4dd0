#pragma once

// One window of the GTK application, with what its signal handlers and the
// window operations of page scripts need. Main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "config/shell_config.h"
#include "platform/gtk/find_bar.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_engine.h"
#include "platform/window_system.h"

namespace kesta::platform::gtk {

class GtkApp;

struct WindowEntry {
  GtkApp* app = nullptr;
  std::string label;
  // The description of a window that a page opened; the configured windows'
  // descriptions live in the configuration. The page keeps a pointer to it.
  std::unique_ptr<config::WindowConfig> own_config;
  GtkWindow* window = nullptr;  // alive until its "destroy" signal
  // The web view and all that goes with it; every load of the shell's own
  // goes through it.
  std::unique_ptr<WebPage> page;
  // Below the page, and gone before it.
  std::unique_ptr<FindBar> find_bar;
  // What the script interface asks of the window.
  std::unique_ptr<WindowControl> control;
  GObjectPtr<GtkAccelGroup> accel_group;
  // The window's menu bar (the window owns it; none without a menu) and how
  // many of its entries are the shell's own: pages' entries come after them.
  GtkWidget* menu_bar = nullptr;
  int shell_menu_entries = 0;
  // The last page menu popped up over the window, kept until the next one
  // or until its menu goes, and that menu's identifier.
  GObjectPtr<GtkWidget> page_popup;
  uint64_t page_popup_menu = 0;
  // When the primary button last went down in the web view: a window drag
  // that a page asks for belongs to that press.
  guint32 last_press_time = GDK_CURRENT_TIME;
  // What the window's events last reported, so that each change is
  // reported once.
  int width = 0;
  int height = 0;
  bool placed = false;
  int outer_x = 0;
  int outer_y = 0;
  bool focused = false;
  // Whether a page last asked to keep the window on top.
  bool keep_above = false;
};

}  // namespace kesta::platform::gtk
