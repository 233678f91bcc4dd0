/*
 * Turns WebKit signals into questions for a WindowNavigation and performs the steps it answers
 * with. Policy questions, window.open() calls, failed loads and committed pages each yield a
 * NavigationSteps, which carry_out() logs and performs; user input, load starts and responses are
 * only noted. A filter is compiled asynchronously, and its completion feeds filter_ready(), whose
 * report to the navigation can yield further steps. Signal handlers hold a plain pointer to the
 * guard, ended by the destructor's disconnect, while the pending filter callback holds a weak one.
 */
#include "platform/gtk/navigation_guard.h"

#include <gdk/gdk.h>

#include <utility>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

namespace {

using content_policy::Initiation;

// The compiled filters live in the user's cache folder; WebKit maps them
// into the web process from there.
std::string filter_store_path(const config::ShellConfig& config) {
  // The store gets a folder of its own, so for identifier "app" and cache folder "/c" the path is
  // "/c/app/content-filters". The returned string is a copy, which outlives the GLib buffer.
  GCharPtr path(g_build_filename(g_get_user_cache_dir(), config.identity.identifier.c_str(),
                                 "content-filters", nullptr));
  return path.get();
}

// A missing gesture flag is passed on as not_known, not as proof that no user was involved.
Initiation initiation_of(WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action) ? Initiation::user_gesture : Initiation::not_known;
}

// Valid only for navigation and new-window decisions; a response decision is of another class and
// must not come here. The action belongs to the decision, so it is not freed.
WebKitNavigationAction* action_of(WebKitPolicyDecision* decision) {
  return webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

// A request without an address becomes an empty string, since building a std::string from null is
// undefined.
std::string uri_of(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// The text goes through "%s" because addresses may hold percent signs: "%20" in a format string
// would be read as a conversion. Levels other than Info go out as warnings.
void log_line(const content_policy::LogLine& line) {
  const GLogLevelFlags level = line.level == LogLevel::Info ? G_LOG_LEVEL_INFO : G_LOG_LEVEL_WARNING;
  g_log(LOG_DOMAIN, level, "%s", line.text.c_str());
}

// A string_view need not end in a null byte, which GLib requires, hence the copy.
bool desktop_reads(std::string_view url) {
  return g_uri_is_valid(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
}

// What the browser hand-over's callback needs, on its own.
struct Launch {
  // Copies, because the launch is not cancelled with the guard and its callback may run after the
  // guard has gone.
  std::string label;
  std::string url;
};

// An empty `failure` means the launch succeeded; otherwise it carries GLib's message. Either way
// one outcome is logged.
void launched_cb(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto launch = take_from_c<Launch>(data);
  try {
    GErrorPtr error;
    std::optional<std::string> failure;
    if (!g_app_info_launch_default_for_uri_finish(result, error.out())) failure = error.message();
    log_line(content_policy::hand_off_outcome(launch->label, launch->url, std::move(failure)));
  } catch (...) {
    // Without memory for the line there is no line.
  }
}

}  // namespace

// The handlers take no reference to the guard, so the caller must keep the returned pointer for as
// long as the view is to be guarded. Creation through make_shared is what lets build_filter()
// obtain a weak pointer to it.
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

// `label` is copied into m_label before it is moved into m_navigation. Members are initialised in
// the order of their declaration, so m_label must stay declared ahead of m_navigation.
NavigationGuard::NavigationGuard(Key, WebKitWebView* view, std::string label,
                                 const config::ShellConfig& config)
    : m_view(GObjectPtr<WebKitWebView>::ref(view)),
      m_label(label),
      m_config(config),
      m_navigation(std::move(label), config, desktop_reads),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

// Disconnecting by data removes every handler install() connected, since all were given this guard
// as data. The view is still alive here because m_view is released only after this body.
NavigationGuard::~NavigationGuard() {
  g_cancellable_cancel(m_cancellable.get());
  g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

void NavigationGuard::load(const std::string& url) { carry_out(m_navigation.shell_load(url)); }

// Going back wins over loading, but only if there is history: with go_back and a load both set and
// nothing to go back to, the address is loaded instead. Building a filter merely starts here, so a
// load in the same steps does not wait for it; one that must wait has to come from filter_built().
void NavigationGuard::carry_out(const content_policy::NavigationSteps& steps) {
  for (const auto& line : steps.lines) log_line(line);
  if (steps.build_filter) build_filter(*steps.build_filter);
  if (steps.go_back && webkit_web_view_can_go_back(m_view.get())) {
    webkit_web_view_go_back(m_view.get());
  } else if (steps.load) {
    webkit_web_view_load_uri(m_view.get(), steps.load->c_str());
  }
  if (steps.open_in_browser) open_in_browser(*steps.open_in_browser);
}

void NavigationGuard::build_filter(const std::string& rules) {
  if (!m_store) {
    m_store = GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new(filter_store_path(m_config).c_str()));
  }
  // g_bytes_new() copies the rules, so `rules` may go once this call returns. The identifier
  // carries the label, such as "navigation-main" for "main", which keeps windows with different
  // labels from replacing each other's stored filter.
  auto bytes = GBytesPtr::adopt(g_bytes_new(rules.data(), rules.size()));
  std::string identifier = "navigation-" + m_label;
  // The store takes a reference of its own for as long as it needs the rules.
  webkit_user_content_filter_store_save(m_store.get(), identifier.c_str(), bytes.get(), m_cancellable.get(),
                                        filter_saved_cb,
                                        make_for_c<std::weak_ptr<NavigationGuard>>(weak_from_this()));
}

void NavigationGuard::filter_saved_cb(GObject* store, GAsyncResult* result, gpointer data) noexcept {
  auto weak = take_from_c<std::weak_ptr<NavigationGuard>>(data);
  GErrorPtr error;
  // The result is collected before the guard is looked up, so that a filter finished too late is
  // still released. The locked pointer then keeps the guard alive until the callback ends.
  auto filter = WebKitUserContentFilterPtr::adopt(webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out()));
  auto guard = weak->lock();
  if (!guard) return;
  try {
    std::optional<std::string> failure;
    if (!filter) failure = error.message();
    guard->filter_ready(std::move(filter), std::move(failure));
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": the navigation filter could not be put in place",
          guard->m_label.c_str());
  }
}

// The old filter must leave the manager while m_filter still names it. After a failed build
// `filter` is null and this guard has no filter installed. The navigation is told last, so that
// any load it then asks for starts with the new filter in place.
void NavigationGuard::filter_ready(WebKitUserContentFilterPtr filter, std::optional<std::string> failure) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view.get());
  if (m_filter) webkit_user_content_manager_remove_filter(manager, m_filter.get());
  m_filter = std::move(filter);
  if (m_filter) webkit_user_content_manager_add_filter(manager, m_filter.get());
  carry_out(m_navigation.filter_built(std::move(failure)));
}

// TRUE tells WebKit that the decision has been settled here; FALSE leaves it to WebKit's default
// handling.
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
  static_cast<NavigationGuard*>(data)->m_navigation.user_input();
  // Seen, not handled: the page gets the event as before.
  return FALSE;
}

bool NavigationGuard::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Taken once, before the decision is examined, so the time judged is that of the question.
  const auto now = content_policy::WindowNavigation::Clock::now();
  content_policy::NavigationSteps steps;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = action_of(decision);
      steps = m_navigation.navigation(
          {uri_of(action), initiation_of(action), webkit_navigation_action_is_redirect(action) != FALSE,
           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD},
          now);
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = action_of(decision);
      steps = m_navigation.new_window(uri_of(action), initiation_of(action), now);
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Noted, not decided: the engine's own handling goes on.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* requested =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const char* answered =
          webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      // Either address may be null and is then passed as empty. Only the main resource of the main
      // frame counts as top; every other response is inner.
      m_navigation.response(requested ? requested : "", answered ? answered : "",
                            webkit_response_policy_decision_is_main_frame_main_resource(response)
                                ? content_policy::FrameKind::top
                                : content_policy::FrameKind::inner);
      return false;
    }
    default:
      return false;
  }
  // The refused navigation is settled before the steps run, because they may start another one in
  // the same view.
  if (steps.stop_engine) webkit_policy_decision_ignore(decision);
  carry_out(steps);
  return steps.stop_engine;
}

// A script's window.open() comes here without a policy question.
GtkWidget* NavigationGuard::create_cb(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer data) noexcept {
  auto* guard = static_cast<NavigationGuard*>(data);
  try {
    guard->carry_out(guard->m_navigation.new_window(uri_of(action), initiation_of(action),
                                                    content_policy::WindowNavigation::Clock::now()));
  } catch (...) {
    // No window either way.
  }
  // Null tells WebKit that no view was created, so the script gets no window. The address may
  // still have been loaded here or handed to the browser by the steps above.
  return nullptr;
}

gboolean NavigationGuard::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer data) noexcept {
  auto* guard = static_cast<NavigationGuard*>(data);
  if (!uri) return FALSE;
  try {
    // Errors of WebKit's policy domain mark loads that were interrupted or blocked by policy; a
    // network error, or a missing error, counts as other. Returning TRUE keeps WebKit from showing
    // its own error page.
    const auto failure = error && error->domain == WEBKIT_POLICY_ERROR ? content_policy::LoadFailure::policy
                                                                       : content_policy::LoadFailure::other;
    auto steps =
        guard->m_navigation.load_failed(uri, failure, content_policy::WindowNavigation::Clock::now());
    guard->carry_out(steps);
    return steps.stop_engine ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

void NavigationGuard::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* guard = static_cast<NavigationGuard*>(data);
  // Of the load events only two matter: the start is noted, and the commit is checked. The address
  // is read from the view at commit, when redirects have been followed, so a load of A redirected
  // to B is checked as B.
  if (event == WEBKIT_LOAD_STARTED) guard->m_navigation.load_started();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    const char* uri = webkit_web_view_get_uri(guard->m_view.get());
    if (uri) guard->carry_out(guard->m_navigation.load_committed(uri));
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": a new page could not be checked",
          guard->m_label.c_str());
  }
}

void NavigationGuard::open_in_browser(const std::string& url) {
  auto context = GObjectPtr<GdkAppLaunchContext>::adopt(
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(m_view.get()))));
  // No cancellable is passed, so closing the window does not call off a hand-over already under
  // way.
  g_app_info_launch_default_for_uri_async(url.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
                                          launched_cb, make_for_c<Launch>(m_label, url));
}

}  // namespace kesta::platform::gtk
