#include "platform/gtk/web_page.h"

#include <vector>

#include "content_policy/bridge_pages.h"
#include "content_policy/loggable_url.h"
#include "platform/gtk/guarded.h"
#include "platform/gtk/log_routing.h"
#include "platform/gtk/script_bridge.h"
#include "platform/gtk/web_context.h"

// A web view whose natural size is its minimum. WebKit reports the size of
// the page's content as the view's natural size, and GTK fixes a window that
// is made non-resizable at the natural size of what it holds: a page laid
// out taller than its view (a page made in an already running web process
// is first laid out at the whole window's height, before the menu bar takes
// its share) would make the window that much larger. A fixed window keeps
// the size it had, and the page scrolls in it as in a resizable one.
struct KestaWebView {
  WebKitWebView parent;
};

struct KestaWebViewClass {
  WebKitWebViewClass parent_class;
};

G_DEFINE_TYPE(KestaWebView, kesta_web_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

void preferred_width_cb(GtkWidget* widget, gint* minimum, gint* natural) noexcept {
  GTK_WIDGET_CLASS(kesta_web_view_parent_class)->get_preferred_width(widget, minimum, natural);
  *natural = *minimum;
}

void preferred_height_cb(GtkWidget* widget, gint* minimum, gint* natural) noexcept {
  GTK_WIDGET_CLASS(kesta_web_view_parent_class)->get_preferred_height(widget, minimum, natural);
  *natural = *minimum;
}

}  // namespace

static void kesta_web_view_class_init(KestaWebViewClass* type) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(type);
  widget->get_preferred_width = preferred_width_cb;
  widget->get_preferred_height = preferred_height_cb;
}

static void kesta_web_view_init(KestaWebView*) {}

namespace kesta::platform::gtk {

namespace {

GdkRGBA to_rgba(const config::Rgb8& colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
}

// The app's live views, in the order they were made; main thread only. A
// new view is related to the oldest, so that every window of the app shares
// its web process: one process, with its sandbox's helpers, for the app
// instead of one a window. Each view keeps settings and a user content
// manager of its own (developer tools, script bridge), which a related view
// would otherwise share.
std::vector<WebKitWebView*>& live_views() {
  static std::vector<WebKitWebView*> views;
  return views;
}

void view_finalized_cb(gpointer, GObject* view) noexcept {
  std::erase(live_views(), reinterpret_cast<WebKitWebView*>(view));
}

GtkWidget* make_view() {
  WebKitWebView* related = live_views().empty() ? nullptr : live_views().front();
  GObjectPtr<WebKitUserContentManager> scripts =
      GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(kesta_web_view_get_type(), "related-view", related,
                                                      "user-content-manager", scripts.get(), "settings",
                                                      settings.get(), nullptr))
                            : GTK_WIDGET(g_object_new(kesta_web_view_get_type(), "web-context",
                                                      shell_web_context(), "user-content-manager",
                                                      scripts.get(), "settings", settings.get(), nullptr));
  live_views().push_back(WEBKIT_WEB_VIEW(view));
  g_object_weak_ref(G_OBJECT(view), view_finalized_cb, nullptr);
  return view;
}

WebKitWebView* new_view(GtkBox* content, const config::WindowConfig& window) {
  GtkWidget* view = make_view();
  if (window.background) {
    // The view paints this until the page's first frame arrives.
    GdkRGBA colour = to_rgba(*window.background);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &colour);
  }
  gtk_box_pack_start(content, view, TRUE, TRUE, 0);
  gtk_widget_show(view);
  // Keys go to the page from the start, so typing works without a click.
  gtk_widget_grab_focus(view);
  return WEBKIT_WEB_VIEW(view);
}

}  // namespace

WebKitPage::WebKitPage(GtkBox* content, const WebPageSpec& spec)
    : m_label(spec.label),
      m_config(*spec.config),
      m_view(GObjectPtr<WebKitWebView>::ref(new_view(content, *spec.window))),
      m_navigation(NavigationGuard::install(m_view.get(), spec.label, *spec.config)),
      m_downloads(m_view.get(), spec.label, *m_navigation),
      m_context_menu(m_view.get(), spec.label, *m_navigation, m_downloads),
      m_dropped_files(m_view.get(), spec.label, *m_navigation),
      m_background(spec.window->background),
      m_on_document_changed(spec.on_document_changed),
      m_is_local_content(spec.is_local_content) {
  if (auto pages = content_policy::bridge_pages(m_config); spec.script_requests && !pages.empty()) {
    install_script_bridge(m_view.get(), pages, m_config.web.drag_region_attribute, spec.script_requests);
  }
  g_signal_connect(m_view.get(), "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(m_view.get(), "load-failed", G_CALLBACK(load_failed_cb), this);
  g_signal_connect(m_view.get(), "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view.get());
  g_signal_connect(finder, "found-text", G_CALLBACK(found_text_cb), this);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(failed_to_find_cb), this);
}

WebKitPage::~WebKitPage() {
  if (m_inspector_watched) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(m_view.get()), this);
  }
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(m_view.get()), this);
  g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

void WebKitPage::set_zoom(double level) { webkit_web_view_set_zoom_level(m_view.get(), level); }

void WebKitPage::print() {
  // Kept until the next one: printing goes on after the dialog closed.
  m_print = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(m_view.get()));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_view.get()));
  // The dialog is modal and runs until the user has answered it, as it does
  // for window.print().
  webkit_print_operation_run_dialog(m_print.get(), GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}

namespace {

constexpr guint FIND_OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

}  // namespace

void WebKitPage::find(const std::string& text) {
  webkit_find_controller_search(webkit_web_view_get_find_controller(m_view.get()), text.c_str(), FIND_OPTIONS,
                                G_MAXUINT);
}

void WebKitPage::find_next() {
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view.get());
  if (webkit_find_controller_get_search_text(finder)) webkit_find_controller_search_next(finder);
}

void WebKitPage::find_previous() {
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view.get());
  if (webkit_find_controller_get_search_text(finder)) webkit_find_controller_search_previous(finder);
}

void WebKitPage::stop_finding() {
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(m_view.get()));
}

void WebKitPage::found_text_cb(WebKitFindController*, guint, gpointer data) noexcept {
  auto* page = static_cast<WebKitPage*>(data);
  if (page->m_find_listener) guarded("the find bar", [&] { page->m_find_listener(true); });
}

void WebKitPage::failed_to_find_cb(WebKitFindController*, gpointer data) noexcept {
  auto* page = static_cast<WebKitPage*>(data);
  if (page->m_find_listener) guarded("the find bar", [&] { page->m_find_listener(false); });
}

Result<bool> WebKitPage::toggle_inspector() {
  if (m_inspector_open) {
    webkit_web_inspector_close(webkit_web_view_get_inspector(m_view.get()));
    m_inspector_open = false;
    return false;
  }
  // A page may ask for the window of another: that window must show local
  // content too.
  if (!m_is_local_content || !m_is_local_content(current_url())) {
    return Error{"the developer tools open on local content only"};
  }
  // Off until a page asks: the context menu's "Inspect Element" comes with
  // them.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_view.get()), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view.get());
  if (!m_inspector_watched) {
    g_signal_connect(inspector, "closed", G_CALLBACK(inspector_closed_cb), this);
    m_inspector_watched = true;
  }
  webkit_web_inspector_show(inspector);
  m_inspector_open = true;
  return true;
}

void WebKitPage::inspector_closed_cb(WebKitWebInspector*, gpointer data) noexcept {
  // Closed by the shell, or by the user from its window.
  static_cast<WebKitPage*>(data)->m_inspector_open = false;
}

void WebKitPage::keep_inspector_to_local_content() {
  WebKitSettings* settings = webkit_web_view_get_settings(m_view.get());
  if (!webkit_settings_get_enable_developer_extras(settings)) return;
  const char* uri = webkit_web_view_get_uri(m_view.get());
  if (uri && m_is_local_content && m_is_local_content(uri)) return;
  if (m_inspector_open) {
    webkit_web_inspector_close(webkit_web_view_get_inspector(m_view.get()));
    m_inspector_open = false;
  }
  webkit_settings_set_enable_developer_extras(settings, FALSE);
}

void WebKitPage::execute_editing_command(const char* command) {
  webkit_web_view_execute_editing_command(m_view.get(), command);
}

std::string WebKitPage::current_url() const {
  const char* uri = webkit_web_view_get_uri(m_view.get());
  return uri ? uri : "";
}

void WebKitPage::deliver_script_event(const std::string& document, const std::string& detail,
                                      std::function<void(bool)> done) {
  gtk::deliver_script_event(m_view.get(), document, detail, std::move(done));
}

void WebKitPage::paint_base_for(const char* uri) {
  // The shell's own pages paint their dark background themselves, and the
  // view shows it before them so that no frame is white. An app's page that
  // sets no background of its own would show its default black text on
  // that dark base, so every other page gets the engine's own white canvas.
  // Chosen as the load starts, while the previous page still shows, so
  // that the new page's first frame is drawn on it.
  const bool shell_page = uri && m_navigation->navigation().is_shell_page(uri);
  GdkRGBA colour{1.0, 1.0, 1.0, 1.0};
  if (shell_page && m_background) colour = to_rgba(*m_background);
  webkit_web_view_set_background_color(m_view.get(), &colour);
}

void WebKitPage::load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  auto* page = static_cast<WebKitPage*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    guarded("the page's background", [&] { page->paint_base_for(webkit_web_view_get_uri(view)); });
  }
  // A committed load is a new top document, a reload included: what the
  // old one subscribed to ends with it, the shell judges who served it, and
  // then the developer tools stay with local content.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    if (page->m_on_document_changed) page->m_on_document_changed();
    page->keep_inspector_to_local_content();
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": the new document could not be noted",
          page->m_label.c_str());
  }
}

gboolean WebKitPage::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer data) noexcept {
  auto* page = static_cast<WebKitPage*>(data);
  // A navigation that became a download ends so; the download has a line of
  // its own.
  if (error && error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return FALSE;
  }
  // A failed navigation is the platform's record, not the shell's: it goes
  // to the log, never to the shell's own output. The page chose the
  // address, so the log gets its bounded form.
  try {
    const std::string shown = uri ? content_policy::loggable_url(uri) : "(none)";
    g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": loading %s failed: %s", page->m_label.c_str(),
          shown.c_str(), error ? error->message : "unknown error");
  } catch (...) {
    // Without memory for the line there is no line.
  }
  return FALSE;
}

void WebKitPage::web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) noexcept {
  auto* page = static_cast<WebKitPage*>(data);
  try {
    page->recover(reason);
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": the web process could not be recovered",
          page->m_label.c_str());
  }
}

// The window's web process ended: reload what it showed, or show the crash
// page when that was tried within the last minute.
void WebKitPage::recover(WebKitWebProcessTerminationReason reason) {
  const char* label = m_label.c_str();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    // Only the shell could have asked, and it would have had its reasons.
    g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": the web process was ended on request", label);
    return;
  }
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                       : "it crashed or was killed";
  switch (m_recovery.on_unexpected_end(content_policy::WebProcessRecovery::Clock::now())) {
    case content_policy::WebProcessRecovery::Action::reload: {
      const char* uri = webkit_web_view_get_uri(m_view.get());
      std::string shown = uri ? content_policy::loggable_url(uri) : "(no page)";
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING,
            "window \"%s\": the web process ended unexpectedly (%s); reloading %s", label, why,
            shown.c_str());
      // A load of the address, not webkit_web_view_reload(): with the web
      // process gone, WebKitGTK 2.50's reload does not fetch the page again.
      if (uri) m_navigation->load(uri);
      break;
    }
    case content_policy::WebProcessRecovery::Action::show_crash_page:
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING,
            "window \"%s\": the web process ended unexpectedly again within a minute (%s); showing the crash "
            "page",
            label, why);
      m_navigation->load(m_config.web.crash_page_url);
      break;
  }
}

}  // namespace kesta::platform::gtk
