#include "platform/gtk/dbus_notifications.h"

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* BODY_MARKUP = "body-markup";
constexpr const char* DESKTOP_ENTRY_HINT = "desktop-entry";

constexpr const char* ACTIONS = "actions";

struct Pending {
  std::string title;
  std::string body;
  // A page's notification: its actions, and who learns the server's
  // identifier. Empty for the channel's notifications, which expect no reply.
  std::vector<NotificationAction> actions;
  std::function<void(Result<uint32_t>)> sent;
};

// Hands a failure to a page's notification that will never be sent.
void fail(Pending& note, const char* why) {
  if (!note.sent) return;
  try {
    note.sent(Error{why});
  } catch (...) {
    // The page simply never hears of it.
  }
}

// Learns the server's identifier for a page's notification.
struct NotifyReply {
  std::function<void(Result<uint32_t>)> sent;
};

void notify_reply_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto reply = take_from_c<NotifyReply>(data);
  GErrorPtr error;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  try {
    if (!answer) {
      reply->sent(
          Error{std::string("the notification server did not take the notification: ") + error.message()});
      return;
    }
    guint32 id = 0;
    g_variant_get(answer, "(u)", &id);
    g_variant_unref(answer);
    reply->sent(id);
  } catch (...) {
    // Nothing may unwind into GIO; the notification stays pending.
  }
}

// D-Bus strings must be UTF-8; anything else would make GVariant refuse the
// whole call, so damaged text is repaired rather than dropped.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(repaired);
  g_free(repaired);
  return result;
}

// Sends one Notify call and returns at once. For the channel's
// notifications there is no callback, so GIO marks the message as expecting
// no reply and nothing waits for the server; a page's notification learns
// its identifier through the main loop.
void send_notify(GDBusConnection* connection, const std::string& identifier, bool escape_body,
                 bool show_actions, Pending& note, GCancellable* cancellable) {
  std::string title = valid_utf8(note.title);
  std::string body = valid_utf8(note.body);
  if (escape_body) {
    // The server may read the body as markup; escaped, it shows literally.
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  // The identifier is the icon's name in the icon theme and the desktop
  // entry's name: desktops attribute the notification to the application
  // through the entry (its icon, its notification settings), and servers
  // that go by the icon alone find the one the package installs. A build
  // folder has neither installed, and servers then show their own default.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", DESKTOP_ENTRY_HINT, g_variant_new_string(identifier.c_str()));
  // Actions go as identifier and title, one after the other.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  if (show_actions) {
    for (const auto& action : note.actions) {
      g_variant_builder_add(&actions, "s", valid_utf8(action.id).c_str());
      g_variant_builder_add(&actions, "s", valid_utf8(action.title).c_str());
    }
  }
  GVariant* parameters =
      g_variant_new("(susss@asa{sv}i)", DbusNotificationFacility::APP_NAME, 0u, identifier.c_str(),
                    title.c_str(), body.c_str(), g_variant_builder_end(&actions), &hints, -1);
  if (!note.sent) {
    g_dbus_connection_call(connection, SERVICE, OBJECT_PATH, INTERFACE, "Notify", parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return;
  }
  g_dbus_connection_call(connection, SERVICE, OBJECT_PATH, INTERFACE, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, notify_reply_cb,
                         make_for_c<NotifyReply>(NotifyReply{std::move(note.sent)}));
}

}  // namespace

struct DbusNotificationFacility::Shared {
  enum class Phase {
    Waiting,  // no bus yet, or the first question for the capabilities is open
    Ready,    // notifications go straight to the bus
    Off,      // no session bus: notifications are dropped
  };

  // What the server said about reading bodies as markup.
  enum class Markup {
    Unknown,  // not asked yet, no answer in time, or no server to answer
    Read,
    Plain,
  };

  Shared(std::string name, std::chrono::milliseconds timeout)
      : identifier(std::move(name)), capabilities_timeout(timeout) {}
  ~Shared() {
    if (connection) {
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection, subscription);
      g_object_unref(connection);
    }
    if (watch != 0) g_bus_unwatch_name(watch);
    if (context) g_main_context_unref(context);
    g_object_unref(cancellable);
  }

  // Escaping is harmless on a server that reads markup and shows the text
  // as given there, so only a server known to show plain text gets the body
  // as it is.
  static bool escapes(Markup markup) { return markup != Markup::Plain; }

  const std::string identifier;  // the icon's and the desktop entry's name
  const std::chrono::milliseconds capabilities_timeout;
  GCancellable* const cancellable = g_cancellable_new();

  // Guards phase, connection, context, markup, actions, asking, queue,
  // subscription and watch, which show() reads on any thread while the main
  // loop fills them in.
  std::mutex mutex;
  Phase phase = Phase::Waiting;
  GDBusConnection* connection = nullptr;  // owned reference once the bus is there
  GMainContext* context = nullptr;        // owned reference; the loop that start() ran on
  Markup markup = Markup::Unknown;
  bool actions = false;  // the server said it shows actions
  bool asking = false;   // a GetCapabilities call is on its way
  std::deque<Pending> queue;
  guint subscription = 0;  // the server's signals, on `connection`
  guint watch = 0;         // who owns the service's name

  // Main thread only: the signal callbacks and send() run there.
  NotificationSignals signals;
  std::string owner;  // the unique name that owns the service now; empty when nobody does

  // Sends what was queued, oldest first, then opens the direct path. A show()
  // that arrives meanwhile queues behind the others, so order is kept.
  void flush(Markup answer, bool shows_actions) {
    for (;;) {
      std::deque<Pending> batch;
      GDBusConnection* bus = nullptr;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          markup = answer;
          actions = shows_actions;
          asking = false;
          phase = Phase::Ready;
          return;
        }
        batch.swap(queue);
        bus = G_DBUS_CONNECTION(g_object_ref(connection));
      }
      for (auto& note : batch)
        send_notify(bus, identifier, escapes(answer), shows_actions, note, cancellable);
      g_object_unref(bus);
    }
  }

  void turn_off() {
    std::deque<Pending> dropped;
    {
      std::lock_guard lock(mutex);
      phase = Phase::Off;
      dropped.swap(queue);
    }
    // Pages learn it outside the lock: their answer may send again.
    for (auto& note : dropped) fail(note, DbusNotificationFacility::NO_BUS);
  }

  // Sends a notification now, or queues it while the bus and the
  // capabilities are still being learnt. Any thread for the channel's
  // notifications, the main thread for pages'.
  void submit(Pending note, const std::shared_ptr<Shared>& self);
};

namespace {

using SharedPtr = std::shared_ptr<DbusNotificationFacility::Shared>;

using Markup = DbusNotificationFacility::Shared::Markup;

void capabilities_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto shared = take_from_c<SharedPtr>(data);
  try {
    // No answer (no server yet, or one that does not answer in time) leaves
    // the capabilities unknown: bodies stay escaped, and the next
    // notification asks again.
    Markup markup = Markup::Unknown;
    bool actions = false;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) {
      markup = Markup::Plain;
      GVariantIter* capabilities = nullptr;
      const gchar* capability = nullptr;
      g_variant_get(reply, "(as)", &capabilities);
      while (g_variant_iter_loop(capabilities, "&s", &capability)) {
        if (g_strcmp0(capability, BODY_MARKUP) == 0) markup = Markup::Read;
        if (g_strcmp0(capability, ACTIONS) == 0) actions = true;
      }
      g_variant_iter_free(capabilities);
      g_variant_unref(reply);
    }
    (*shared)->flush(markup, actions);
  } catch (...) {
    (*shared)->turn_off();
  }
}

// Asks the server for its capabilities without waiting; the answer arrives
// through the main loop of the calling thread.
void ask_capabilities(const SharedPtr& shared, GDBusConnection* connection) {
  auto timeout = static_cast<int>(shared->capabilities_timeout.count());
  g_dbus_connection_call(connection, SERVICE, OBJECT_PATH, INTERFACE, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout, shared->cancellable,
                         capabilities_cb, make_for_c<SharedPtr>(shared));
}

gboolean ask_again_cb(gpointer data) noexcept {
  const SharedPtr& shared = *static_cast<SharedPtr*>(data);
  try {
    GDBusConnection* bus = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      bus = G_DBUS_CONNECTION(g_object_ref(shared->connection));
    }
    ask_capabilities(shared, bus);
    g_object_unref(bus);
  } catch (...) {
    // Without memory for the question, the bodies simply stay escaped.
  }
  return G_SOURCE_REMOVE;
}

// show() runs on any thread, and a thread without a running loop would never
// see the answer: the question is asked from the loop that start() ran on.
void post_question(const SharedPtr& shared, GMainContext* context) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, ask_again_cb, make_for_c<SharedPtr>(shared), destroy_from_c<SharedPtr>);
  g_source_attach(source, context);
  g_source_unref(source);
}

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

// Identifiers belong to one server: when another takes the name, or none
// holds it, the old server's notifications are gone.
void owner_changed(const SharedPtr& shared, const gchar* owner) {
  const std::string now = owner ? owner : "";
  if (now == shared->owner) return;
  const bool had_one = !shared->owner.empty();
  shared->owner = now;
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

void bus_ready_cb(GObject* /*source*/, GAsyncResult* result, gpointer data) noexcept {
  auto shared = take_from_c<SharedPtr>(data);
  GDBusConnection* connection = g_bus_get_finish(result, nullptr);
  try {
    if (!connection) {
      (*shared)->turn_off();
      return;
    }
    // Weakly held: the subscriptions end with the shared part, which the
    // callbacks must not keep alive.
    guint subscription = g_dbus_connection_signal_subscribe(
        connection, SERVICE, INTERFACE, nullptr, OBJECT_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signal_cb,
        make_for_c<WeakShared>(*shared), destroy_from_c<WeakShared>);
    guint watch = g_bus_watch_name_on_connection(connection, SERVICE, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 name_appeared_cb, name_vanished_cb,
                                                 make_for_c<WeakShared>(*shared), destroy_from_c<WeakShared>);
    {
      std::lock_guard lock((*shared)->mutex);
      (*shared)->connection = connection;
      (*shared)->subscription = subscription;
      (*shared)->watch = watch;
      (*shared)->asking = true;
    }
    // Notifications queue until this first answer, so that a server that
    // answers in time gets every body in the form it reads.
    ask_capabilities(*shared, connection);
  } catch (...) {
    // Only a failing lock or allocation can throw here; nothing may unwind
    // into GIO, and notifications stay queued, which costs memory but never
    // blocks.
  }
}

}  // namespace

DbusNotificationFacility::DbusNotificationFacility(std::string identifier,
                                                   std::chrono::milliseconds capabilities_timeout)
    : m_shared(std::make_shared<Shared>(std::move(identifier), capabilities_timeout)) {}

DbusNotificationFacility::~DbusNotificationFacility() {
  // Pending callbacks keep the shared part alive; cancelling lets them end
  // soon instead of waiting for the bus.
  g_cancellable_cancel(m_shared->cancellable);
}

Result<void> DbusNotificationFacility::start(App& /*app*/) {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->context = g_main_context_ref_thread_default();
  }
  g_bus_get(G_BUS_TYPE_SESSION, m_shared->cancellable, bus_ready_cb, make_for_c<SharedPtr>(m_shared));
  return {};
}

void DbusNotificationFacility::Shared::submit(Pending note, const std::shared_ptr<Shared>& self) {
  GDBusConnection* bus = nullptr;
  bool escape_body = true;
  bool show_actions = false;
  GMainContext* ask_on = nullptr;
  {
    std::unique_lock lock(mutex);
    switch (phase) {
      case Phase::Off:
        lock.unlock();
        fail(note, NO_BUS);
        return;
      case Phase::Waiting:
        queue.push_back(std::move(note));
        return;
      case Phase::Ready:
        bus = G_DBUS_CONNECTION(g_object_ref(connection));
        escape_body = escapes(markup);
        show_actions = actions;
        // The last question went unanswered: the server may have started
        // since, or only been slow. One question at a time.
        if (markup == Markup::Unknown && !asking) {
          asking = true;
          ask_on = g_main_context_ref(context);
        }
        break;
    }
  }
  send_notify(bus, identifier, escape_body, show_actions, note, cancellable);
  g_object_unref(bus);
  if (ask_on) {
    post_question(self, ask_on);
    g_main_context_unref(ask_on);
  }
}

void DbusNotificationFacility::show(std::string title, std::string body) {
  m_shared->submit({std::move(title), std::move(body), {}, {}}, m_shared);
}

void DbusNotificationFacility::send(PageNotification notification,
                                    std::function<void(Result<uint32_t>)> sent) {
  m_shared->submit({std::move(notification.title), std::move(notification.body),
                    std::move(notification.actions), std::move(sent)},
                   m_shared);
}

void DbusNotificationFacility::close(uint32_t server_id) {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->connection) return;
    bus = G_DBUS_CONNECTION(g_object_ref(m_shared->connection));
  }
  // The server answers with NotificationClosed, which nobody needs to wait for.
  g_dbus_connection_call(bus, SERVICE, OBJECT_PATH, INTERFACE, "CloseNotification",
                         g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
  g_object_unref(bus);
}

void DbusNotificationFacility::set_signals(NotificationSignals signals) {
  m_shared->signals = std::move(signals);
}

}  // namespace kesta::platform::gtk
