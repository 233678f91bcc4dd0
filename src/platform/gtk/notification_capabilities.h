#pragma once

// What the notification server says it can do (whether it reads bodies as
// markup, whether it shows actions), asked of whoever owns the service's
// name and asked again whenever that changes. The answers land in the
// facility's shared part, whose flush() sends what waited for them.

#include <gio/gio.h>

#include <memory>

#include "platform/gtk/dbus_notifications_shared.h"
#include "platform/gtk/dbus_watches.h"
#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {

// show() runs on any thread, and a thread without a running loop would never
// see the answer: the question is asked from the loop that start() ran on.
void post_capabilities_question(const std::shared_ptr<DbusNotificationFacility::Shared>& shared,
                                GMainContext* context);

// Follows who owns the service's name on `connection`, and asks each new
// owner for its capabilities. Main thread. Weakly held: the watch ends with
// the shared part, which its callbacks must not keep alive.
NameWatch watch_server_owner(const GObjectPtr<GDBusConnection>& connection,
                             const std::shared_ptr<DbusNotificationFacility::Shared>& shared);

}  // namespace kesta::platform::gtk
