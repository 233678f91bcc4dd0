#include "platform/gtk/notification_capabilities.h"

#include <string>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/notification_service.h"

namespace kesta::platform::gtk {
namespace {

constexpr const char* BODY_MARKUP = "body-markup";
constexpr const char* ACTIONS = "actions";

using SharedPtr = std::shared_ptr<DbusNotificationFacility::Shared>;
using WeakShared = std::weak_ptr<DbusNotificationFacility::Shared>;

using Markup = DbusNotificationFacility::Shared::Markup;
using Phase = DbusNotificationFacility::Shared::Phase;

// A question for the capabilities, and whom it was put to.
struct Question {
  SharedPtr shared;
  std::string server;  // a unique name
};

void capabilities_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto question = take_from_c<Question>(data);
  const SharedPtr& shared = question->shared;
  try {
    // No answer (no server yet, or one that does not answer in time) leaves
    // the capabilities unknown: bodies stay escaped, and the next
    // notification asks again.
    Markup markup = Markup::Unknown;
    bool actions = false;
    auto reply =
        GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    if (reply) {
      markup = Markup::Plain;
      GVariantIter* iter = nullptr;
      g_variant_get(reply.get(), "(as)", &iter);
      GVariantIterPtr capabilities(iter);
      const gchar* capability = nullptr;
      while (g_variant_iter_loop(capabilities.get(), "&s", &capability)) {
        if (g_strcmp0(capability, BODY_MARKUP) == 0) markup = Markup::Read;
        if (g_strcmp0(capability, ACTIONS) == 0) actions = true;
      }
    }
    // The name changed owner while the question was out: the answer is the
    // old server's, and the new one has been asked. (The watch's callbacks
    // run on this loop too, so `owner` is current here.)
    if (question->server != shared->owner) {
      markup = Markup::Unknown;
      actions = false;
    }
    shared->flush(markup, actions, question->server);
  } catch (...) {
    shared->turn_off();
  }
}

// Asks the server that owns the name now (by its unique name, so that the
// answer is surely its own) for its capabilities without waiting; the answer
// arrives through the main loop of the calling thread. With no owner the
// question goes to the service's name, which may start a server, and the
// answer counts as unknown.
void ask_capabilities(const SharedPtr& shared, GDBusConnection* connection) {
  auto timeout = static_cast<int>(shared->capabilities_timeout.count());
  const std::string server = shared->owner;
  g_dbus_connection_call(connection, server.empty() ? NOTIFICATIONS_SERVICE : server.c_str(),
                         NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout, shared->cancellable.get(),
                         capabilities_cb, make_for_c<Question>(Question{shared, server}));
}

gboolean ask_again_cb(gpointer data) noexcept {
  const SharedPtr& shared = *static_cast<SharedPtr*>(data);
  try {
    GObjectPtr<GDBusConnection> bus;
    {
      std::lock_guard lock(shared->mutex);
      bus = shared->connection;
    }
    ask_capabilities(shared, bus.get());
  } catch (...) {
    // Without memory for the question, the bodies simply stay escaped.
  }
  return G_SOURCE_REMOVE;
}

// Identifiers belong to one server: when another takes the name, or none
// holds it, the old server's notifications are gone.
// What the old server said about markup and actions is no longer known
// either: bodies are escaped until the new owner has answered, and it is
// asked at once.
void owner_changed(const SharedPtr& shared, const gchar* owner) {
  const std::string now = owner ? owner : "";
  const bool first = !shared->owner_known;
  shared->owner_known = true;
  if (now == shared->owner && !first) return;
  const bool had_one = !shared->owner.empty();
  shared->owner = now;
  GObjectPtr<GDBusConnection> bus;
  {
    std::lock_guard lock(shared->mutex);
    shared->markup = Markup::Unknown;
    shared->server.clear();
    shared->actions = false;
    // The first question waits for the first word of the watch, so that it
    // goes to the owner by name; later ones go whenever the owner changes.
    if (shared->connection && shared->phase != Phase::Off && (first || !shared->asking)) {
      shared->asking = true;
      bus = shared->connection;
    }
  }
  if (bus) ask_capabilities(shared, bus.get());
  if (had_one && shared->signals.server_gone) shared->signals.server_gone();
}

void name_appeared_cb(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) noexcept {
  auto shared = static_cast<WeakShared*>(data)->lock();
  if (!shared) return;
  try {
    owner_changed(shared, owner);
  } catch (...) {
  }
}

void name_vanished_cb(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto shared = static_cast<WeakShared*>(data)->lock();
  if (!shared) return;
  try {
    owner_changed(shared, nullptr);
  } catch (...) {
  }
}

}  // namespace

void post_capabilities_question(const SharedPtr& shared, GMainContext* context) {
  auto source = GSourcePtr::adopt(g_idle_source_new());
  g_source_set_callback(source.get(), ask_again_cb, make_for_c<SharedPtr>(shared), destroy_from_c<SharedPtr>);
  g_source_attach(source.get(), context);
}

NameWatch watch_server_owner(const GObjectPtr<GDBusConnection>& connection, const SharedPtr& shared) {
  return NameWatch(g_bus_watch_name_on_connection(
      connection.get(), NOTIFICATIONS_SERVICE, G_BUS_NAME_WATCHER_FLAGS_NONE, name_appeared_cb,
      name_vanished_cb, make_for_c<WeakShared>(shared), destroy_from_c<WeakShared>));
}

}  // namespace kesta::platform::gtk
