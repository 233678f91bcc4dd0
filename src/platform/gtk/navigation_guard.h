#pragma once

// Feeds a window's web view's navigation to its WindowNavigation (which
// keeps the window in the app) and carries out its answers: ignores the
// navigations it refuses, builds the top frame's content filter it asks
// for, loads, goes back, hands addresses to the desktop's default browser
// through the desktop's URI handler, and logs its lines.
//
// Main thread only. The guard holds a reference to the view and disconnects
// from it when it goes.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "config/shell_config.h"
#include "content_policy/window_navigation.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webkit_ptr.h"

namespace kesta::platform::gtk {

class NavigationGuard : public std::enable_shared_from_this<NavigationGuard> {
  struct Key {};

 public:
  // Connects to `view` before anyone else does, so that a failed load it
  // blocked is settled here; `config` outlives the guard.
  static std::shared_ptr<NavigationGuard> install(WebKitWebView* view, std::string label,
                                                  const config::ShellConfig& config);
  NavigationGuard(Key, WebKitWebView* view, std::string label, const config::ShellConfig& config);
  ~NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // The shell's own navigation, which the policy never stops.
  void load(const std::string& url);

  // The window's navigation, which the download guard asks where a download
  // came from.
  const content_policy::WindowNavigation& navigation() const { return m_navigation; }

 private:
  static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) noexcept;
  static gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data) noexcept;
  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept;
  static GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) noexcept;
  static void filter_saved_cb(GObject* store, GAsyncResult* result, gpointer data) noexcept;
  static gboolean user_input_cb(GtkWidget* view, GdkEvent* event, gpointer data) noexcept;

  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void filter_ready(WebKitUserContentFilterPtr filter, std::optional<std::string> failure);
  void carry_out(const content_policy::NavigationSteps& steps);
  void build_filter(const std::string& rules);
  void open_in_browser(const std::string& url);

  GObjectPtr<WebKitWebView> m_view;
  std::string m_label;
  const config::ShellConfig& m_config;
  content_policy::WindowNavigation m_navigation;
  // Cancelled when the guard goes: a filter built after that is dropped.
  GObjectPtr<GCancellable> m_cancellable;
  // Made when the first filter is built.
  GObjectPtr<WebKitUserContentFilterStore> m_store;
  WebKitUserContentFilterPtr m_filter;
};

}  // namespace kesta::platform::gtk
