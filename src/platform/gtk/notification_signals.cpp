#include "platform/gtk/notification_signals.h"

#include "platform/gtk/c_owned.h"
#include "platform/gtk/notification_service.h"

namespace kesta::platform::gtk {
namespace {

using WeakShared = std::weak_ptr<DbusNotificationFacility::Shared>;

NotificationCloseReason close_reason(guint32 reason) {
  switch (reason) {
    case 1:
      return NotificationCloseReason::expired;
    case 2:
      return NotificationCloseReason::dismissed;
    case 3:
      return NotificationCloseReason::closed;
    default:
      return NotificationCloseReason::undefined;
  }
}

// The server's signals. Any connection may send a signal that names the
// service's interface; only the one that owns the service's name speaks
// for the server.
void signal_cb(GDBusConnection* /*connection*/, const gchar* sender, const gchar* /*path*/,
               const gchar* /*interface*/, const gchar* name, GVariant* parameters, gpointer data) noexcept {
  auto shared = static_cast<WeakShared*>(data)->lock();
  if (!shared || shared->owner.empty() || g_strcmp0(sender, shared->owner.c_str()) != 0) return;
  try {
    const NotificationSignals& signals = shared->signals;
    if (g_strcmp0(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      if (signals.action_invoked) signals.action_invoked(id, action);
    } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      if (signals.closed) signals.closed(id, close_reason(reason));
    }
  } catch (...) {
    // A report that cannot be passed on is lost; nothing may unwind into GIO.
  }
}

}  // namespace

SignalSubscription subscribe_server_signals(const GObjectPtr<GDBusConnection>& connection,
                                            const std::shared_ptr<DbusNotificationFacility::Shared>& shared) {
  return SignalSubscription(connection,
                            g_dbus_connection_signal_subscribe(
                                connection.get(), NOTIFICATIONS_SERVICE, NOTIFICATIONS_INTERFACE, nullptr,
                                NOTIFICATIONS_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signal_cb,
                                make_for_c<WeakShared>(shared), destroy_from_c<WeakShared>));
}

}  // namespace kesta::platform::gtk
