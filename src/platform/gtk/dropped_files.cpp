#include "platform/gtk/dropped_files.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/log_routing.h"
#include "platform/gtk/webkit_ptr.h"

namespace kesta::platform::gtk {

namespace {

using namespace std::chrono_literals;

constexpr char MESSAGE_HANDLER[] = "kestaFilesDropped";
// How long after the user's drop the page may still ask for its files: the
// page's drop event follows the drop at once.
constexpr auto DROP_LIFETIME = 5s;

// In the page's own world, so that the event and its File objects are the
// page's. The delivery function cannot be replaced by the page; the target
// is kept from the drop until the files come.
constexpr char PAGE_SCRIPT[] = R"JS((() => {
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.kestaFilesDropped) return;
  const handler = window.webkit.messageHandlers.kestaFilesDropped;
  let target = null;
  addEventListener("drop", (event) => {
    const transfer = event.dataTransfer;
    // A drop that carries its files needs nothing of the shell's.
    if (!transfer || transfer.files.length > 0 || !Array.from(transfer.types).includes("text/uri-list")) return;
    target = event.target;
    handler.postMessage("drop");
  }, true);
  Object.defineProperty(window, "__kestaDeliverDroppedFiles", {
    value: (dropped) => {
      const files = dropped.map((each) => {
        const bytes = Uint8Array.from(atob(each.base64), (c) => c.charCodeAt(0));
        return new File([bytes], each.name, {type: each.type, lastModified: each.modified});
      });
      const at = target && target.isConnected ? target : document;
      target = null;
      at.dispatchEvent(new CustomEvent("kesta-files-dropped", {bubbles: true, composed: true, detail: {files}}));
    },
  });
})();
)JS";

constexpr char DELIVER_BODY[] = "window.__kestaDeliverDroppedFiles(JSON.parse(dropped));";

bool is_uri_list(GtkSelectionData* data) {
  GCharPtr name(gdk_atom_name(gtk_selection_data_get_target(data)));
  return name && std::string_view(name.get()) == "text/uri-list";
}

void delivered_cb(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  auto label = take_from_c<std::string>(data);
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (!value) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": the dropped files did not reach the page: %s",
          label->c_str(), error.message());
  }
}

}  // namespace

DroppedFiles::DroppedFiles(WebKitWebView* view, std::string label, const NavigationGuard& navigation)
    : m_view(GObjectPtr<WebKitWebView>::ref(view)),
      m_manager(GObjectPtr<WebKitUserContentManager>::ref(webkit_web_view_get_user_content_manager(view))),
      m_label(std::move(label)),
      m_navigation(navigation) {
  g_signal_connect(view, "drag-data-received", G_CALLBACK(data_received_cb), this);
  m_drop_hook = g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0, drop_hook_cb,
                                           this, nullptr);
  webkit_user_content_manager_register_script_message_handler(m_manager.get(), MESSAGE_HANDLER);
  const std::string signal = std::string("script-message-received::") + MESSAGE_HANDLER;
  g_signal_connect(m_manager.get(), signal.c_str(), G_CALLBACK(message_cb), this);
  // The manager keeps a reference of its own to the script.
  auto script = WebKitUserScriptPtr::adopt(
      webkit_user_script_new(PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(m_manager.get(), script.get());
}

DroppedFiles::~DroppedFiles() {
  g_signal_remove_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), m_drop_hook);
  g_signal_handlers_disconnect_by_data(m_manager.get(), this);
  g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

void DroppedFiles::data_received_cb(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer self) noexcept {
  auto* files = static_cast<DroppedFiles*>(self);
  try {
    if (!data || !is_uri_list(data)) return;
    files->m_offer_context = GObjectPtr<GdkDragContext>::ref(context);
    files->m_offered.clear();
    // A drag out of this process is a page's, and its uri-list the page's
    // own writing: no file of it is the user's to give.
    if (gtk_drag_get_source_widget(context)) return;
    const GStrvPtr uris(gtk_selection_data_get_uris(data));
    for (gchar** uri = uris.get(); uri && *uri; ++uri) {
      auto file = GObjectPtr<GFile>::adopt(g_file_new_for_uri(*uri));
      GCharPtr path(g_file_get_path(file.get()));
      if (path && g_str_has_prefix(*uri, "file:")) files->m_offered.emplace_back(path.get());
    }
  } catch (...) {
    files->m_offered.clear();
  }
}

gboolean DroppedFiles::drop_hook_cb(GSignalInvocationHint*, guint count, const GValue* values,
                                    gpointer self) noexcept {
  auto* files = static_cast<DroppedFiles*>(self);
  // Every widget's drops come here: the view's alone count.
  if (count < 2 || g_value_get_object(&values[0]) != files->m_view.get()) return TRUE;
  try {
    files->m_dropped.clear();
    if (g_value_get_object(&values[1]) == files->m_offer_context.get()) {
      files->m_dropped = std::move(files->m_offered);
      files->m_dropped_at = Clock::now();
    }
    // A drag is dropped once; the next one offers its own files.
    files->m_offered.clear();
    files->m_offer_context = {};
  } catch (...) {
    files->m_dropped.clear();
  }
  // The hook stays; the engine goes on with the drop, and the page's drop
  // event comes from it.
  return TRUE;
}

void DroppedFiles::message_cb(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) noexcept {
  auto* files = static_cast<DroppedFiles*>(self);
  try {
    files->deliver();
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": the dropped files could not be handed to the page",
          files->m_label.c_str());
  }
}

void DroppedFiles::deliver() {
  const char* label = m_label.c_str();
  // Any page may say it saw a drop; only the user's drop, on this view, a
  // moment ago, onto one of the app's pages, hands over anything.
  std::vector<std::string> paths = std::move(m_dropped);
  m_dropped.clear();
  const char* uri = webkit_web_view_get_uri(m_view.get());
  if (paths.empty() || Clock::now() - m_dropped_at > DROP_LIFETIME || !uri ||
      !m_navigation.navigation().is_app_address(uri)) {
    return;
  }
  nlohmann::json files = nlohmann::json::array();
  size_t total = 0;
  for (const auto& path : paths) {
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GErrorPtr error;
    auto info = GObjectPtr<GFileInfo>::adopt(g_file_query_info(
        file.get(),
        G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_TIME_MODIFIED,
        G_FILE_QUERY_INFO_NONE, nullptr, error.out()));
    if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) {
      g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": left out of a drop, not a file: %s", label,
            path.c_str());
      continue;
    }
    const auto size = static_cast<size_t>(g_file_info_get_size(info.get()));
    if (size > MAX_DROPPED_BYTES - total) {
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": left out of a drop, past its %zu bytes: %s",
            label, MAX_DROPPED_BYTES, path.c_str());
      continue;
    }
    gchar* raw = nullptr;
    gsize length = 0;
    if (!g_file_load_contents(file.get(), nullptr, &raw, &length, nullptr, error.out())) {
      g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "window \"%s\": left out of a drop, unreadable: %s (%s)", label,
            path.c_str(), error.message());
      continue;
    }
    GCharPtr data(raw);
    if (length > MAX_DROPPED_BYTES - total) continue;
    total += length;
    GCharPtr name(g_file_get_basename(file.get()));
    GCharPtr content_type(
        g_content_type_guess(name.get(), reinterpret_cast<const guchar*>(data.get()), length, nullptr));
    GCharPtr mime(content_type ? g_content_type_get_mime_type(content_type.get()) : nullptr);
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(data.get()), length));
    const guint64 seconds = g_file_info_get_attribute_uint64(info.get(), G_FILE_ATTRIBUTE_TIME_MODIFIED);
    files.push_back({{"name", name.get()},
                     {"type", mime ? mime.get() : "application/octet-stream"},
                     {"base64", encoded.get()},
                     {"modified", static_cast<double>(seconds) * 1000.0}});
  }
  if (files.empty()) return;
  // One text argument: the engine turns arrays of a GVariant into no
  // arguments it accepts.
  const std::string payload = files.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Nothing from here to g_variant_builder_end throws, so the builder's own
  // memory is never left behind.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "dropped", g_variant_new_string(payload.c_str()));
  g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "window \"%s\": handed %zu dropped file(s) to the page", label,
        files.size());
  webkit_web_view_call_async_javascript_function(m_view.get(), DELIVER_BODY, -1,
                                                 g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                 delivered_cb, make_for_c<std::string>(m_label));
}

}  // namespace kesta::platform::gtk
