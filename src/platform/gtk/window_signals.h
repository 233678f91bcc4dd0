#pragma once

// The signals of the GTK application's windows: each becomes a window event
// for the application's handlers, once per change. Main thread only.

#include <gtk/gtk.h>

#include "platform/events.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/guarded.h"
#include "platform/gtk/window_entry.h"

namespace kesta::platform::gtk {

// The window signals, as static members so that they may reach the private
// parts of GtkApp.
struct WindowSignals {
  static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded("a window event handler", [&] {
      entry->app->dispatch_window_event(entry->label, WindowEvent{WindowEventKind::CloseRequested});
    });
    // The close request is never prevented: the window goes on to close.
    return FALSE;
  }

  static void destroy_cb(GtkWidget*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->app->on_window_destroyed(entry);
  }

  static void dispatch(WindowEntry* entry, const WindowEvent& event) {
    guarded("a window event handler", [&] { entry->app->dispatch_window_event(entry->label, event); });
  }

  static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    if (entry->focused) return FALSE;
    entry->focused = true;
    dispatch(entry, WindowEvent{WindowEventKind::Focused});
    return FALSE;
  }

  static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    if (!entry->focused) return FALSE;
    entry->focused = false;
    dispatch(entry, WindowEvent{WindowEventKind::Unfocused});
    return FALSE;
  }

  static gboolean configure_cb(GtkWidget* widget, GdkEventConfigure* event, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event->width != entry->width || event->height != entry->height) {
      // The first configure only reports the size the window was made with.
      const bool first = entry->width == 0 && entry->height == 0;
      entry->width = event->width;
      entry->height = event->height;
      if (!first) {
        WindowEvent resized{WindowEventKind::Resized};
        resized.width = event->width;
        resized.height = event->height;
        dispatch(entry, resized);
      }
    }
    // The outer position is the frame's, which the window manager tells the
    // window about as it moves it; a display server that keeps positions to
    // itself (Wayland) reports none, and then nothing moves here.
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return FALSE;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    if (entry->placed && frame.x == entry->outer_x && frame.y == entry->outer_y) return FALSE;
    const bool first = !entry->placed;
    entry->placed = true;
    entry->outer_x = frame.x;
    entry->outer_y = frame.y;
    if (!first) {
      WindowEvent moved{WindowEventKind::Moved};
      moved.x = frame.x;
      moved.y = frame.y;
      dispatch(entry, moved);
    }
    return FALSE;
  }

  static gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    const auto now = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
      dispatch(entry, WindowEvent{(now & GDK_WINDOW_STATE_MAXIMIZED) ? WindowEventKind::Maximized
                                                                     : WindowEventKind::Unmaximized});
    }
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
      dispatch(entry, WindowEvent{(now & GDK_WINDOW_STATE_FULLSCREEN) ? WindowEventKind::FullscreenEntered
                                                                      : WindowEventKind::FullscreenLeft});
    }
    return FALSE;
  }

  static void scale_factor_cb(GObject* window, GParamSpec*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    WindowEvent changed{WindowEventKind::ScaleFactorChanged};
    changed.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    dispatch(entry, changed);
  }

  static gboolean button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event->button == GDK_BUTTON_PRIMARY) entry->last_press_time = event->time;
    // The page gets the press as usual.
    return FALSE;
  }

  static gboolean exit_signal_cb(gpointer data) noexcept {
    auto* app = static_cast<GtkApp*>(data);
    guarded("the exit request", [&] { app->raise_exit_request(); });
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace kesta::platform::gtk
