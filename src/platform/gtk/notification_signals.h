#pragma once

// The notification server's signals, ActionInvoked and NotificationClosed
// with its close reason, passed on to the facility's NotificationSignals on
// the main thread. Only the connection that owns the service's name at the
// time speaks for the server.

#include <gio/gio.h>

#include <memory>

#include "platform/gtk/dbus_notifications_shared.h"
#include "platform/gtk/dbus_watches.h"
#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {

// Subscribes to the server's signals on `connection`. Main thread. Weakly
// held: the subscription ends with the shared part, which its callback must
// not keep alive.
SignalSubscription subscribe_server_signals(const GObjectPtr<GDBusConnection>& connection,
                                            const std::shared_ptr<DbusNotificationFacility::Shared>& shared);

}  // namespace kesta::platform::gtk
