#pragma once

// The part of DbusNotificationFacility that its GIO callbacks share with it:
// the bus connection, what the server said it can do, the queue of
// notifications waiting for both, and who owns the service's name. Callbacks
// that may outlive the facility hold it by shared_ptr, the bus's signal and
// name-owner callbacks by weak_ptr.

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gtk/dbus_notifications.h"
#include "platform/gtk/dbus_watches.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/notify_call.h"

namespace kesta::platform::gtk {

struct DbusNotificationFacility::Shared {
  enum class Phase {
    Waiting,  // no bus yet, or the first question for the capabilities is open
    Ready,    // notifications go straight to the bus
    Off,      // no session bus: notifications are dropped
  };

  // What the server said about reading bodies as markup.
  enum class Markup {
    Unknown,  // not asked yet, no answer in time, no server to answer, or
              // the name changed owner since
    Read,
    Plain,
  };

  Shared(std::string name, std::chrono::milliseconds timeout)
      : identifier(std::move(name)), capabilities_timeout(timeout) {}

  // Escaping is harmless on a server that reads markup and shows the text
  // as given there, so only a server known to show plain text gets the body
  // as it is, addressed by its unique name: should another take the
  // service's name meanwhile, it never gets a body meant for plain text.
  // Empty while bodies must be escaped.
  std::string plain_server_locked() const { return markup == Markup::Plain ? server : std::string(); }

  const std::string identifier;  // the icon's and the desktop entry's name
  const std::chrono::milliseconds capabilities_timeout;
  const GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());

  // Guards phase, connection, context, markup, server, actions, asking,
  // queue, subscription and watch, which show() reads on any thread while
  // the main loop fills them in.
  std::mutex mutex;
  Phase phase = Phase::Waiting;
  GObjectPtr<GDBusConnection> connection;  // once the bus is there
  GMainContextPtr context;                 // the loop that start() ran on
  Markup markup = Markup::Unknown;
  std::string server;    // the unique name whose answer `markup` and `actions` are
  bool actions = false;  // the server said it shows actions
  bool asking = false;   // a GetCapabilities call is on its way
  std::deque<PendingNotification> queue;
  SignalSubscription subscription;  // the server's signals, on `connection`
  NameWatch watch;                  // who owns the service's name

  // Main thread only: the signal callbacks and send() run there.
  NotificationSignals signals;
  std::string owner;         // the unique name that owns the service now; empty when nobody does
  bool owner_known = false;  // the watch has said who owns the name at least once

  // Sends what was queued, oldest first, then opens the direct path. A show()
  // that arrives meanwhile queues behind the others, so order is kept.
  // `answered_by` is the unique name whose answer it is.
  void flush(Markup answer, bool shows_actions, const std::string& answered_by);

  void turn_off();

  // Sends a notification now, or queues it while the bus and the
  // capabilities are still being learnt. Any thread for the channel's
  // notifications, the main thread for pages'.
  void submit(PendingNotification note, const std::shared_ptr<Shared>& self);
};

}  // namespace kesta::platform::gtk
