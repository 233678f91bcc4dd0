#pragma once

// One notification on its way to the server: what it carries while it waits
// in the facility's queue, and the Notify call that sends it. The call never
// waits; a page's notification learns the server's identifier through the
// main loop of the thread that sent it.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/notification.h"

namespace kesta::platform::gtk {

struct PendingNotification {
  std::string title;
  std::string body;
  // A page's notification: its actions, and who learns the server's
  // identifier. Empty for the channel's notifications, which expect no reply.
  std::vector<NotificationAction> actions;
  std::function<void(Result<uint32_t>)> sent;
};

// Hands a failure to a page's notification that will never be sent.
void fail(PendingNotification& note, const char* why);

// Sends one Notify call and returns at once. For the channel's
// notifications there is no callback, so GIO marks the message as expecting
// no reply and nothing waits for the server; a page's notification learns
// its identifier through the main loop.
// `server` is the unique bus name of the server that said it shows bodies as
// plain text, the only one that gets them unescaped; empty: the body is
// escaped and the call goes to whoever owns the service's name.
void send_notify(GDBusConnection* connection, const std::string& identifier, const std::string& server,
                 bool show_actions, PendingNotification& note, GCancellable* cancellable);

}  // namespace kesta::platform::gtk
