#include "platform/gtk/download_guard.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "content_policy/loggable_url.h"
#include "platform/gtk/c_owned.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

namespace {

constexpr char WATCH_KEY[] = "kesta-download-watch";
// What a download is called when the server suggests no name.
constexpr char UNNAMED_DOWNLOAD[] = "download";

// One download: what the log says of it, and the file chooser while it is
// open. Owned by the download object.
struct DownloadWatch {
  std::string label;
  std::string shown_url;
  content_policy::DownloadVerdict verdict = content_policy::DownloadVerdict::refuse;
  // Set once the download's one log line is written.
  bool settled = false;
  GObjectPtr<GtkFileChooserNative> chooser;
  std::string destination;
};

DownloadWatch* watch_of(WebKitDownload* download) {
  return static_cast<DownloadWatch*>(g_object_get_data(G_OBJECT(download), WATCH_KEY));
}

std::string download_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The Downloads folder the desktop names, else the home folder.
const char* download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? folder : g_get_home_dir();
}

void chooser_response_cb(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto* download = static_cast<WebKitDownload*>(data);
  DownloadWatch* watch = watch_of(download);
  if (!watch) return;
  try {
    GCharPtr path(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                                  : nullptr);
    if (path) {
      watch->destination = path.get();
      // The chooser asked before an existing file is replaced.
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, path.get());
    } else {
      watch->settled = true;
      g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO,
            "window \"%s\": the download of %s was cancelled in the file chooser", watch->label.c_str(),
            watch->shown_url.c_str());
      webkit_download_cancel(download);
    }
  } catch (...) {
    webkit_download_cancel(download);
  }
  // The answer is given: the handler lets go of the download.
  g_signal_handlers_disconnect_by_data(dialog, download);
}

gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested_filename, gpointer) noexcept {
  DownloadWatch* watch = watch_of(download);
  // Handled either way: without a destination the engine writes nothing, and
  // its own default would save into the Downloads folder unasked.
  if (!watch || watch->verdict != content_policy::DownloadVerdict::ask_where_to_save) {
    webkit_download_cancel(download);
    return TRUE;
  }
  try {
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkWindow* parent = toplevel && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    watch->chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        SAVE_DOWNLOAD_TITLE, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(watch->chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, download_folder());
    gtk_file_chooser_set_current_name(
        chooser, suggested_filename && *suggested_filename ? suggested_filename : UNNAMED_DOWNLOAD);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(watch->chooser.get()), TRUE);
    // The handler holds a reference to the download until the chooser
    // answers and disconnects it, or until the chooser goes.
    g_signal_connect_data(watch->chooser.get(), "response", G_CALLBACK(chooser_response_cb),
                          hand_ref_to_c(GObjectPtr<WebKitDownload>::ref(download)),
                          drop_closure_ref<WebKitDownload>, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(watch->chooser.get()));
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void finished_cb(WebKitDownload* download, gpointer) noexcept {
  DownloadWatch* watch = watch_of(download);
  if (!watch || watch->settled) return;
  watch->settled = true;
  g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": saved the download of %s to %s", watch->label.c_str(),
        watch->shown_url.c_str(), watch->destination.c_str());
}

void failed_cb(WebKitDownload* download, GError* error, gpointer) noexcept {
  DownloadWatch* watch = watch_of(download);
  if (!watch || watch->settled) return;
  watch->settled = true;
  g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": the download of %s failed: %s", watch->label.c_str(),
        watch->shown_url.c_str(), error ? error->message : "unknown error");
}

}  // namespace

DownloadGuard::DownloadGuard(WebKitWebView* view, std::string label, const NavigationGuard& navigation)
    : m_view(GObjectPtr<WebKitWebView>::ref(view)),
      m_context(GObjectPtr<WebKitWebContext>::ref(webkit_web_view_get_context(view))),
      m_label(std::move(label)),
      m_navigation(navigation) {
  g_signal_connect(m_context.get(), "download-started", G_CALLBACK(download_started_cb), this);
}

DownloadGuard::~DownloadGuard() { g_signal_handlers_disconnect_by_data(m_context.get(), this); }

void DownloadGuard::save_by_user(const std::string& url) {
  // Taken when the download starts, a moment later.
  m_user_saves.insert(url);
  // The download holds a reference of its own until it ends: this one is
  // dropped at once.
  const auto download =
      GObjectPtr<WebKitDownload>::adopt(webkit_web_view_download_uri(m_view.get(), url.c_str()));
}

void DownloadGuard::download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
  auto* guard = static_cast<DownloadGuard*>(data);
  if (webkit_download_get_web_view(download) != guard->m_view.get()) return;
  try {
    guard->started(download);
  } catch (...) {
    webkit_download_cancel(download);
  }
}

void DownloadGuard::started(WebKitDownload* download) {
  const std::string url = download_url(download);
  content_policy::DownloadSource source = m_navigation.navigation().download_source(url);
  // A save the user chose in the context menu is the user's as a click on
  // the link would be; where it came from and whose it is stay the rule's.
  if (auto saved = m_user_saves.find(url); saved != m_user_saves.end()) {
    m_user_saves.erase(saved);
    source.initiation = content_policy::Initiation::user_gesture;
  }
  auto watch = std::make_unique<DownloadWatch>();
  watch->label = m_label;
  watch->shown_url = content_policy::loggable_url(url);
  watch->verdict = content_policy::judge_download(source);
  DownloadWatch* watched = watch.get();
  g_object_set_data_full(G_OBJECT(download), WATCH_KEY, hand_to_c(std::move(watch)),
                         destroy_from_c<DownloadWatch>);
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), nullptr);
  if (watched->verdict == content_policy::DownloadVerdict::refuse) {
    watched->settled = true;
    const std::string reason(content_policy::refusal_reason(source));
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": refused a download of %s: %s", m_label.c_str(),
          watched->shown_url.c_str(), reason.c_str());
    webkit_download_cancel(download);
  }
}

}  // namespace kesta::platform::gtk
