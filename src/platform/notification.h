#pragma once

// The desktop notification facility: hands a notification to the desktop in
// the background and returns at once.
//
// show() serves the backend's channel and may be called from any thread; its
// notifications are fire-and-forget. send(), close() and set_signals() serve
// page scripts, which need to follow their notifications afterwards: they
// are main-thread only, and everything they report arrives on the main
// thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/facility.h"

namespace kesta::platform {

// One button of a notification: `id` comes back when it is chosen.
struct NotificationAction {
  std::string id;
  std::string title;
};

// A notification that a page shows. Title and body are plain text.
struct PageNotification {
  std::string title;
  std::string body;
  // Shown only where the notification server shows actions at all.
  std::vector<NotificationAction> actions;
};

// Why the server closed a notification, as it reports it.
enum class NotificationCloseReason : uint32_t {
  expired = 1,
  dismissed = 2,  // by the user
  closed = 3,     // by a CloseNotification call
  undefined = 4,  // anything else, or a number the protocol does not define
};

// What the notification server reports about the notifications that send()
// handed to it, by the server's own identifiers. Only reports from the
// server that currently serves notifications, about identifiers it gave out,
// reach here; the receiver still ignores identifiers it does not know (the
// channel's notifications have some too).
struct NotificationSignals {
  std::function<void(uint32_t server_id, const std::string& action)> action_invoked;
  std::function<void(uint32_t server_id, NotificationCloseReason reason)> closed;
  // The server left the bus or another took its place: every notification
  // that it showed is gone, and its identifiers mean nothing any more.
  std::function<void()> server_gone;
};

class NotificationFacility : public Facility {
 public:
  // Title and body are plain text; neither is interpreted as markup. The
  // result is not reported: a notification that cannot be shown is dropped.
  // Any thread.
  virtual void show(std::string title, std::string body) = 0;

  // Shows a page's notification. `sent` learns the server's identifier for
  // it, or why it could not be shown, later on the main thread (or at once,
  // when it is known that there is no server). Main thread only.
  virtual void send(PageNotification notification, std::function<void(Result<uint32_t>)> sent) = 0;
  // Asks the server to take a notification that send() showed off the
  // screen. Main thread only.
  virtual void close(uint32_t server_id) = 0;
  // Where the server's reports go from now on. Main thread only.
  virtual void set_signals(NotificationSignals signals) = 0;
};

}  // namespace kesta::platform
