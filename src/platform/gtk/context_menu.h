#pragma once

// Holds a window's context menu to what a desktop app offers
// (context_menu_policy.h): the engine's items that do not belong go, its
// save items give way to the shell's own, which open the download's file
// chooser as a click on the app's download link does, and a menu left with
// nothing is not shown. Each menu shown is one line in the log, with its
// items. Part of the web engine's module; main thread only. Disconnects
// from the view when it goes.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/download_guard.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/navigation_guard.h"

namespace kesta::platform::gtk {

class ContextMenuGuard {
 public:
  // Both guards outlive this one.
  ContextMenuGuard(WebKitWebView* view, std::string label, const NavigationGuard& navigation,
                   DownloadGuard& downloads);
  ~ContextMenuGuard();
  ContextMenuGuard(const ContextMenuGuard&) = delete;
  ContextMenuGuard& operator=(const ContextMenuGuard&) = delete;

 private:
  static gboolean context_menu_cb(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer data) noexcept;
  // False when nothing is left to show.
  bool shape(WebKitContextMenu* menu, WebKitHitTestResult* hit);

  GObjectPtr<WebKitWebView> m_view;
  std::string m_label;
  const NavigationGuard& m_navigation;
  DownloadGuard& m_downloads;
};

}  // namespace kesta::platform::gtk
