#pragma once

// Keeps a window in the app: holds every navigation and new-window request of
// its web view to the NavigationPolicy. An address elsewhere on the web opens
// in the user's default browser through the desktop's URI handler, other
// schemes are refused, and each such event is one line in the log.
//
// WebKit's navigation question does not say which frame it is for, so the
// top frame is held to the rule by a content filter that WebKit applies
// before any request leaves: the guard builds it, with the backend's origin,
// when the shell first sends the window to that origin, and loads the
// address once the filter is in place. Until then, and if the filter cannot
// be built, every frame is judged as the window's own page. A blocked
// top-frame load comes back as a failed load, which the guard turns into the
// browser hand-over or the refusal (a blocked redirect, by the address it
// was sent to); a top-level document that needs no load (about:blank) is
// undone when it commits.
//
// Main thread only. The guard holds a reference to the view and disconnects
// from it when it goes.
//
// Hand-offs to the browser are bounded by a HandOffLimiter: one per press of
// a key or button in the page, else one a second.

#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "config/shell_config.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/hand_off_limiter.h"
#include "platform/history_rule.h"
#include "platform/navigation_policy.h"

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

  // The shell's own navigation, which the policy never stops. An http or
  // https address makes its origin the window's own; the load waits until
  // the content filter knows that origin.
  void load(const std::string& url);

  // Whether `url` is an http address of the app's own: the backend's origin,
  // once the shell sent the window there, or the front-end address.
  bool is_app_address(std::string_view url) const;

  // Whether `url` is one of the shell's own pages that it sent the window to
  // (the loading, failure or crash page).
  bool is_shell_page(std::string_view url) const;

 private:
  struct FilterDeleter {
    void operator()(WebKitUserContentFilter* filter) const { webkit_user_content_filter_unref(filter); }
  };
  using FilterPtr = std::unique_ptr<WebKitUserContentFilter, FilterDeleter>;

  static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) noexcept;
  static gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data) noexcept;
  static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept;
  static GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) noexcept;
  static void filter_saved_cb(GObject* store, GAsyncResult* result, gpointer data) noexcept;
  static gboolean user_input_cb(GtkWidget* view, GdkEvent* event, gpointer data) noexcept;

  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool settle_failed_load(const char* uri, const GError* error);
  void new_window(const std::string& url, Initiation initiation);
  void check_committed_page();
  void rebuild_filter();
  void filter_ready(FilterPtr filter, const std::string& failure);
  void start_load(const std::string& url);
  void open_in_browser(const std::string& url, Initiation initiation);
  void remember_initiation(const std::string& url, Initiation initiation);
  Initiation take_initiation(const std::string& url);

  GObjectPtr<WebKitWebView> m_view;
  std::string m_label;
  NavigationPolicy m_policy;
  // Every address the shell itself sent the window to, and the last one.
  std::set<std::string, std::less<>> m_shell_urls;
  std::string m_last_shell_url;
  // A redirect elsewhere, since the top frame's last load started: when that
  // load fails on a policy, the filter blocked this address, and the failure
  // names only the address that redirected.
  std::optional<std::string> m_redirect_elsewhere;
  // The latest navigations that the content filter may stop in the top
  // frame, with what started them: the failed load that then comes says
  // nothing of it.
  std::deque<std::pair<std::string, Initiation>> m_initiations;
  HandOffLimiter m_hand_offs;
  // Keeps the history from leading back to the shell's own pages once the
  // app has shown.
  HistoryRule m_history;
  // Set while the content filter is being built; the load that waits for it.
  std::optional<std::string> m_waiting_load;
  const config::ShellConfig& m_config;
  // Cancelled when the guard goes: a filter built after that is dropped.
  GObjectPtr<GCancellable> m_cancellable;
  // Made when the first filter is built.
  GObjectPtr<WebKitUserContentFilterStore> m_store;
  FilterPtr m_filter;
  bool m_filter_active = false;
};

}  // namespace kesta::platform::gtk
