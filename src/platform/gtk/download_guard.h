#pragma once

// Keeps the downloads of a window's pages to the user's say: a download that
// the app's own page starts in the top frame on a click or key press of the
// user's opens the desktop's file chooser (the Downloads folder and the
// suggested name to start from; cancelling it cancels the download), and
// every other download is cancelled before its first byte is written. Each
// download ends in one log line: refused, cancelled in the chooser, saved,
// or failed.
//
// The engine's download names neither the frame nor what started it: the
// window's navigation traces it back, by its address, to the navigations and
// responses it let through.
//
// Main thread only. The guard disconnects from the view and the context
// when it goes; a file chooser still open then answers its download alone.

#include <webkit2/webkit2.h>

#include <set>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/navigation_guard.h"

namespace kesta::platform::gtk {

// The title of the file chooser, by which tests find it too.
inline constexpr char SAVE_DOWNLOAD_TITLE[] = "Save Download";

class DownloadGuard {
 public:
  // `navigation` knows where the window's downloads came from and outlives
  // the guard.
  DownloadGuard(WebKitWebView* view, std::string label, const NavigationGuard& navigation);
  ~DownloadGuard();
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;

  // The user asked the shell to save `url` (from the context menu): a
  // download of the user's, as a click on the page's link would be.
  void save_by_user(const std::string& url);

 private:
  static void download_started_cb(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer data) noexcept;

  void started(WebKitDownload* download);

  GObjectPtr<WebKitWebView> m_view;
  GObjectPtr<WebKitWebContext> m_context;
  std::string m_label;
  const NavigationGuard& m_navigation;
  // The addresses the user asked the shell to save, until their download
  // starts.
  std::multiset<std::string> m_user_saves;
};

}  // namespace kesta::platform::gtk
