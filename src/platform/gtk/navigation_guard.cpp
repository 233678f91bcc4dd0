#include "platform/gtk/navigation_guard.h"

#include <gdk/gdk.h>

#include <utility>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/log_routing.h"
#include "platform/loggable_url.h"

namespace kesta::platform::gtk {

namespace {

// The compiled filters live in the user's cache folder; WebKit maps them
// into the web process from there.
std::string filter_store_path(const config::ShellConfig& config) {
  GCharPtr path(g_build_filename(g_get_user_cache_dir(), config.identity.identifier.c_str(),
                                 "content-filters", nullptr));
  return path.get();
}

// How many navigations' initiations are kept for their failed loads.
constexpr size_t KEPT_INITIATIONS = 32;

Initiation initiation_of(WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action) ? Initiation::user_gesture : Initiation::not_known;
}

const char* uri_of(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// What the browser hand-over's callback needs, on its own.
struct Launch {
  std::string label;
  std::string url;
};

void launched_cb(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto launch = take_from_c<Launch>(data);
  GErrorPtr error;
  std::string shown = loggable_url(launch->url);
  if (g_app_info_launch_default_for_uri_finish(result, error.out())) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": opened %s in the default browser",
          launch->label.c_str(), shown.c_str());
  } else {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": could not open %s in the default browser: %s",
          launch->label.c_str(), shown.c_str(), error.message());
  }
}

}  // namespace

std::shared_ptr<NavigationGuard> NavigationGuard::install(WebKitWebView* view, std::string label,
                                                          const config::ShellConfig& config) {
  auto guard = std::make_shared<NavigationGuard>(Key{}, view, std::move(label), config);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), guard.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed_cb), guard.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), guard.get());
  g_signal_connect(view, "create", G_CALLBACK(create_cb), guard.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(user_input_cb), guard.get());
  g_signal_connect(view, "key-press-event", G_CALLBACK(user_input_cb), guard.get());
  return guard;
}

NavigationGuard::NavigationGuard(Key, WebKitWebView* view, std::string label,
                                 const config::ShellConfig& config)
    : m_view(GObjectPtr<WebKitWebView>::ref(view)),
      m_label(std::move(label)),
      m_policy(config),
      m_config(config),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

NavigationGuard::~NavigationGuard() {
  g_cancellable_cancel(m_cancellable.get());
  g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

void NavigationGuard::load(const std::string& url) {
  m_shell_urls.insert(url);
  m_last_shell_url = url;
  if (!http_origin(url)) m_history.note_shell_page(url);
  if (m_waiting_load) {
    // Loads keep their order: this one replaces the one still waiting.
    m_waiting_load = url;
    return;
  }
  auto origin = http_origin(url);
  if (origin && *origin != m_policy.backend_origin()) {
    m_policy.set_backend_origin(*origin);
    m_waiting_load = url;
    rebuild_filter();
    return;
  }
  start_load(url);
}

bool NavigationGuard::is_app_address(std::string_view url) const {
  return http_origin(url) && m_policy.judge_top_level(url) == NavigationVerdict::allow;
}

bool NavigationGuard::is_shell_page(std::string_view url) const {
  return m_shell_urls.contains(url) && !http_origin(url);
}

void NavigationGuard::start_load(const std::string& url) {
  webkit_web_view_load_uri(m_view.get(), url.c_str());
}

void NavigationGuard::rebuild_filter() {
  if (!m_store) {
    m_store = GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new(filter_store_path(m_config).c_str()));
  }
  std::string rules = m_policy.top_level_filter_rules();
  GBytes* bytes = g_bytes_new(rules.data(), rules.size());
  std::string identifier = "navigation-" + m_label;
  webkit_user_content_filter_store_save(m_store.get(), identifier.c_str(), bytes, m_cancellable.get(),
                                        filter_saved_cb,
                                        make_for_c<std::weak_ptr<NavigationGuard>>(weak_from_this()));
  g_bytes_unref(bytes);
}

void NavigationGuard::filter_saved_cb(GObject* store, GAsyncResult* result, gpointer data) noexcept {
  auto weak = take_from_c<std::weak_ptr<NavigationGuard>>(data);
  GErrorPtr error;
  FilterPtr filter(webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store),
                                                                result, error.out()));
  auto guard = weak->lock();
  if (!guard) return;
  const std::string failure = filter ? "" : error.message();
  try {
    guard->filter_ready(std::move(filter), failure);
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": the navigation filter could not be put in place",
          guard->m_label.c_str());
  }
}

void NavigationGuard::filter_ready(FilterPtr filter, const std::string& failure) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view.get());
  if (filter) {
    if (m_filter) webkit_user_content_manager_remove_filter(manager, m_filter.get());
    webkit_user_content_manager_add_filter(manager, filter.get());
    m_filter = std::move(filter);
    m_filter_active = true;
  } else {
    // Without the filter the frames cannot be told from the window, and the
    // window staying in the app comes first: every frame is judged as the
    // window's own page.
    if (m_filter) webkit_user_content_manager_remove_filter(manager, m_filter.get());
    m_filter.reset();
    m_filter_active = false;
    g_log(
        LOG_DOMAIN, G_LOG_LEVEL_WARNING,
        "window \"%s\": the navigation filter could not be built (%s); frames are held to the window's rule",
        m_label.c_str(), failure.c_str());
  }
  std::string url = std::move(*m_waiting_load);
  m_waiting_load.reset();
  start_load(url);
}

gboolean NavigationGuard::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* guard = static_cast<NavigationGuard*>(data);
  try {
    return guard->decide(decision, type) ? TRUE : FALSE;
  } catch (...) {
    // A navigation that could not be judged does not happen.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

gboolean NavigationGuard::user_input_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  static_cast<NavigationGuard*>(data)->m_hand_offs.note_user_input();
  // Seen, not handled: the page gets the event as before.
  return FALSE;
}

bool NavigationGuard::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  const std::string url = uri_of(decision) ? uri_of(decision) : "";
  const char* label = m_label.c_str();
  const std::string shown = loggable_url(url);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* step =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(step) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD &&
        !m_history.allows_step_to(url)) {
      webkit_policy_decision_ignore(decision);
      g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": refused a step through the history to %s", label,
            shown.c_str());
      return true;
    }
    if (m_shell_urls.contains(url)) return false;
    auto verdict = m_filter_active ? m_policy.judge_any_frame(url) : m_policy.judge_top_level(url);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (verdict == NavigationVerdict::allow && m_policy.judge_top_level(url) != NavigationVerdict::allow) {
      if (webkit_navigation_action_is_redirect(action)) m_redirect_elsewhere = url;
      remember_initiation(url, initiation_of(action));
    }
    if (verdict == NavigationVerdict::allow) return false;
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::open_in_browser) {
      open_in_browser(url, initiation_of(action));
    } else {
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": refused a navigation to %s", label,
            shown.c_str());
    }
    return true;
  }
  webkit_policy_decision_ignore(decision);
  new_window(url, initiation_of(webkit_navigation_policy_decision_get_navigation_action(
                      WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
  return true;
}

void NavigationGuard::remember_initiation(const std::string& url, Initiation initiation) {
  if (m_initiations.size() == KEPT_INITIATIONS) m_initiations.pop_front();
  m_initiations.emplace_back(url, initiation);
}

Initiation NavigationGuard::take_initiation(const std::string& url) {
  // The latest navigation to the address is the one that failed.
  for (auto it = m_initiations.rbegin(); it != m_initiations.rend(); ++it) {
    if (it->first != url) continue;
    const Initiation initiation = it->second;
    m_initiations.erase(std::next(it).base());
    return initiation;
  }
  return Initiation::not_known;
}

// A script's window.open() comes here without a policy question.
GtkWidget* NavigationGuard::create_cb(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer data) noexcept {
  auto* guard = static_cast<NavigationGuard*>(data);
  try {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    guard->new_window(uri ? uri : "", initiation_of(action));
  } catch (...) {
    // No window either way.
  }
  return nullptr;
}

void NavigationGuard::new_window(const std::string& url, Initiation initiation) {
  // The shell has one window, so the app's own pages open in it and
  // everything else is the browser's or nobody's.
  const char* label = m_label.c_str();
  const std::string shown = loggable_url(url);
  switch (m_policy.judge_top_level(url)) {
    case NavigationVerdict::allow:
      g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": a new window for %s opens in this window", label,
            shown.c_str());
      start_load(url);
      break;
    case NavigationVerdict::open_in_browser:
      open_in_browser(url, initiation);
      break;
    case NavigationVerdict::refuse:
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": refused a new window for %s", label,
            shown.c_str());
      break;
  }
}

gboolean NavigationGuard::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer data) noexcept {
  auto* guard = static_cast<NavigationGuard*>(data);
  try {
    return guard->settle_failed_load(uri, error) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

bool NavigationGuard::settle_failed_load(const char* uri, const GError* error) {
  // The failed loads of the app's own pages are ordinary failures; any other
  // top-frame load was stopped on the way out, and the window stays on the
  // page it shows (no error page).
  if (!uri) return false;
  std::string url = uri;
  auto redirect = std::exchange(m_redirect_elsewhere, std::nullopt);
  if (redirect && error && error->domain == WEBKIT_POLICY_ERROR) url = *redirect;
  switch (m_policy.judge_top_level(url)) {
    case NavigationVerdict::allow:
      return false;
    case NavigationVerdict::open_in_browser:
      open_in_browser(url, take_initiation(url));
      return true;
    case NavigationVerdict::refuse:
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": refused a navigation to %s", m_label.c_str(),
            loggable_url(url).c_str());
      return true;
  }
  return false;
}

void NavigationGuard::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* guard = static_cast<NavigationGuard*>(data);
  if (event == WEBKIT_LOAD_STARTED) guard->m_redirect_elsewhere.reset();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    guard->check_committed_page();
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": a new page could not be checked",
          guard->m_label.c_str());
  }
}

void NavigationGuard::check_committed_page() {
  const char* uri = webkit_web_view_get_uri(m_view.get());
  if (uri) m_history.note_committed(is_app_address(uri));
  if (!uri || m_shell_urls.contains(uri) || m_policy.judge_top_level(uri) == NavigationVerdict::allow) return;
  g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": refused a navigation to %s", m_label.c_str(),
        loggable_url(uri).c_str());
  // Back to the page the window showed; WebKit keeps it in its page cache.
  if (webkit_web_view_can_go_back(m_view.get())) {
    webkit_web_view_go_back(m_view.get());
  } else {
    start_load(m_last_shell_url);
  }
}

void NavigationGuard::open_in_browser(const std::string& url, Initiation initiation) {
  // The address goes to the desktop's handler as one argument of a program
  // that GIO starts without a shell, and only http and https addresses that
  // GLib can read get that far.
  if (!http_origin(url) || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING,
          "window \"%s\": refused a navigation to %s, an address it cannot read", m_label.c_str(),
          loggable_url(url).c_str());
    return;
  }
  // Each hand-off starts a program: a page must not start them in a loop.
  const auto decision = m_hand_offs.consider(initiation, HandOffLimiter::Clock::now());
  if (!decision.allowed) {
    if (decision.log_refusal) {
      std::string more;
      if (*decision.log_refusal > 0) {
        more = " (and " + std::to_string(*decision.log_refusal) + " more since the last such line)";
      }
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING,
            "window \"%s\": refused to open %s in the default browser, too soon after the last one%s",
            m_label.c_str(), loggable_url(url).c_str(), more.c_str());
    }
    return;
  }
  auto context = GObjectPtr<GdkAppLaunchContext>::adopt(
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(m_view.get()))));
  g_app_info_launch_default_for_uri_async(url.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
                                          launched_cb, make_for_c<Launch>(m_label, url));
}

}  // namespace kesta::platform::gtk
