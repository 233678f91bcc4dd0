/*
 * Turns a GDK key event into a KeyPress, lets window_key_action choose, and carries the choice out
 * on the entry's window, page or find bar, or through the application for zoom. A false return
 * leaves the key unclaimed.
 */
#include "platform/gtk/window_key_actions.h"

#include "platform/gtk/find_bar.h"
#include "platform/gtk/gtk_app.h"
#include "platform/window_keys.h"

namespace kesta::platform::gtk {

namespace {

KeyPress key_press_of(const GdkEventKey* event) {
  const char* name = gdk_keyval_name(event->keyval);
  KeyPress press;
  // GDK has no name for some key values and returns null; those become an empty name.
  press.key = name ? name : "";
  press.control = (event->state & GDK_CONTROL_MASK) != 0;
  press.shift = (event->state & GDK_SHIFT_MASK) != 0;
  press.alt = (event->state & GDK_MOD1_MASK) != 0;
  press.super = (event->state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK)) != 0;
  return press;
}

}  // namespace

bool act_on_window_key(WindowEntry& entry, const GdkEventKey* event) {
  const auto action = window_key_action(key_press_of(event));
  if (!action || !entry.page) return false;
  switch (*action) {
    case WindowKeyAction::zoom_in:
    case WindowKeyAction::zoom_out:
    case WindowKeyAction::zoom_reset:
      entry.app->change_zoom(*action);
      return true;
    case WindowKeyAction::toggle_fullscreen: {
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(entry.window));
      // Asked of GDK at each press, so fullscreen changes made elsewhere count too; a window
      // without a surface yet counts as not fullscreen.
      const bool full = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) {
        gtk_window_unfullscreen(entry.window);
      } else {
        gtk_window_fullscreen(entry.window);
      }
      return true;
    }
    case WindowKeyAction::print:
      entry.page->print();
      return true;
    case WindowKeyAction::find:
      if (!entry.find_bar) return false;
      entry.find_bar->open();
      return true;
  }
  return false;
}

}  // namespace kesta::platform::gtk
