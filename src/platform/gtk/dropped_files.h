#pragma once

// Files the user drops onto a page reach it, read by the shell.
//
// WebKitGTK hands a page's drop event no files (seen with 2.50.6) since the
// fix of CVE-2025-13947 (WebKit bug 303434, commit 303828@main):
// DataTransfer::allowsFileAccess() is false on every port but
// Apple's, so a file dropped from a file manager comes as a drop whose
// files are empty, whose only types are text/uri-list (empty) and
// text/html. No setting of the engine's brings them back.
//
// So the shell reads them itself. It notes the file addresses that a drag
// from another program offers the web view (a drag that starts in this
// process, from a page, is never taken: its uri-list is the page's to
// write), and when the user drops such a drag on the view and the app's
// page in the top frame takes the drop (the page's script sees a drop with
// no files), the shell reads those files and no others, and dispatches a
// "kesta-files-dropped" event on the element that received the drop, whose
// detail.files holds File objects with the name, type, contents and time of
// each. One drop is delivered once, to the page it landed on, within a few
// seconds; folders and files that cannot be read are left out, and so is
// what passes MAX_DROPPED_BYTES, each with a log line.
//
// When the engine gives drops their files again (WebKit bug 323277), a drop
// event with files asks the shell for nothing and this can go.
//
// Part of the web engine's module; main thread only. Disconnects from the
// view and its content manager when it goes.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/navigation_guard.h"

namespace kesta::platform::gtk {

// What one drop may hand a page, in all.
inline constexpr size_t MAX_DROPPED_BYTES = 64 * 1024 * 1024;
// The name of the event, and of the message the page script sends.
inline constexpr char FILES_DROPPED_EVENT[] = "kesta-files-dropped";

class DroppedFiles {
 public:
  // `navigation` knows the app's addresses and outlives this.
  DroppedFiles(WebKitWebView* view, std::string label, const NavigationGuard& navigation);
  ~DroppedFiles();
  DroppedFiles(const DroppedFiles&) = delete;
  DroppedFiles& operator=(const DroppedFiles&) = delete;

 private:
  using Clock = std::chrono::steady_clock;

  static void data_received_cb(GtkWidget* view, GdkDragContext* context, gint x, gint y,
                               GtkSelectionData* data, guint info, guint time, gpointer self) noexcept;
  static gboolean drop_hook_cb(GSignalInvocationHint* hint, guint count, const GValue* values,
                               gpointer self) noexcept;
  static void message_cb(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                         gpointer self) noexcept;
  void deliver();

  GObjectPtr<WebKitWebView> m_view;
  GObjectPtr<WebKitUserContentManager> m_manager;
  std::string m_label;
  const NavigationGuard& m_navigation;
  // The engine's handler of "drag-drop" takes the drop and ends the signal,
  // so the drop is seen by a hook of the signal's, which runs first.
  gulong m_drop_hook = 0;
  // The files the drag now over the view offers, by the drag's context,
  // which is held so that no later drag can come with its address.
  GObjectPtr<GdkDragContext> m_offer_context;
  std::vector<std::string> m_offered;
  // The files of the user's last drop on the view, until a page takes them.
  std::vector<std::string> m_dropped;
  Clock::time_point m_dropped_at;
};

}  // namespace kesta::platform::gtk
