#include "platform/gtk/item_activations.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>
#include <utility>

#include "platform/gtk/c_owned.h"

namespace kesta::platform::gtk {
namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH_PREFIX = "/org/ayatana/NotificationItem/";

using Handler = std::function<void(const std::string&)>;

// Set once, on the main thread, before the filter is installed; read only
// there afterwards.
Handler& handler() {
  static Handler installed;
  return installed;
}

struct Request {
  std::string path;
};

// The request is freed by the source's destroy notify, whether it ran or not.
gboolean deliver_cb(gpointer data) noexcept {
  const auto* request = static_cast<const Request*>(data);
  try {
    if (handler()) handler()(request->path);
  } catch (...) {
    // A failed handler loses this one click.
  }
  return G_SOURCE_REMOVE;
}

// Runs on GDBus's worker thread for every message of the connection: it
// only looks, and hands what it found to the main thread.
GDBusMessage* filter_cb(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) noexcept {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (!interface || !member || !path || std::strcmp(interface, ITEM_INTERFACE) != 0) return message;
  if (std::strcmp(member, "Activate") != 0 && std::strcmp(member, "SecondaryActivate") != 0) return message;
  if (std::strncmp(path, ITEM_PATH_PREFIX, std::strlen(ITEM_PATH_PREFIX)) != 0) return message;
  try {
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_cb, make_for_c<Request>(Request{path}),
                    destroy_from_c<Request>);
  } catch (...) {
    // Out of memory: the click is lost, the message still goes on.
  }
  return message;
}

void bus_ready_cb(GObject*, GAsyncResult* result, gpointer) noexcept {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  // The connection is the process's shared one, which the indicators use;
  // the filter and the reference stay for the rest of the run.
  g_dbus_connection_add_filter(bus, filter_cb, nullptr, nullptr);
}

}  // namespace

void watch_item_activations(std::function<void(const std::string& object_path)> on_request) {
  static bool watching = false;
  if (watching) return;
  watching = true;
  handler() = std::move(on_request);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready_cb, nullptr);
}

}  // namespace kesta::platform::gtk
