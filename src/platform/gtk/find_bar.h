#pragma once

// The small find bar of a window: Control-F opens it below the page with
// the keyboard focus in its entry, typing finds in the page as one types,
// Return and Shift-Return (or its arrows) go to the next and previous match,
// and Escape (or its close button) closes it and gives the focus back to the
// page. The finding itself is the web page's. Main thread only; the window
// owns the widgets, the bar disconnects from them when it goes.

#include <gtk/gtk.h>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

class FindBar {
 public:
  // Packs the bar, hidden, at the bottom of `content`; `page` outlives it.
  FindBar(GtkBox* content, WebPage& page);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  void open();
  void close();
  bool is_open() const;

 private:
  static void changed_cb(GtkSearchEntry* entry, gpointer data) noexcept;
  static void next_cb(GtkWidget* widget, gpointer data) noexcept;
  static void previous_cb(GtkWidget* widget, gpointer data) noexcept;
  static void stop_cb(GtkSearchEntry* entry, gpointer data) noexcept;
  static void mode_cb(GObject* bar, GParamSpec* spec, gpointer data) noexcept;
  void show_result(bool found);

  WebPage& m_page;
  // References of the bar's own, so that it can let go of the widgets while
  // their window is being destroyed.
  GObjectPtr<GtkWidget> m_bar;
  GObjectPtr<GtkWidget> m_entry;
  GObjectPtr<GtkWidget> m_next;
  GObjectPtr<GtkWidget> m_previous;
};

}  // namespace kesta::platform::gtk
