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

// A signal subscription on a connection, ended with its owner.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  SignalSubscription(GObjectPtr<GDBusConnection> connection, guint id)
      : m_connection(std::move(connection)), m_id(id) {}
  SignalSubscription(SignalSubscription&& other) noexcept
      : m_connection(std::move(other.m_connection)), m_id(std::exchange(other.m_id, 0)) {}
  SignalSubscription& operator=(SignalSubscription&& other) noexcept {
    end();
    m_connection = std::move(other.m_connection);
    m_id = std::exchange(other.m_id, 0);
    return *this;
  }
  ~SignalSubscription() { end(); }

 private:
  void end() noexcept {
    if (m_id != 0 && m_connection) g_dbus_connection_signal_unsubscribe(m_connection.get(), m_id);
    m_id = 0;
    m_connection.reset();
  }
  GObjectPtr<GDBusConnection> m_connection;
  guint m_id = 0;
};

// A watch of who owns a bus name, ended with its owner.
class NameWatch {
 public:
  NameWatch() = default;
  explicit NameWatch(guint id) : m_id(id) {}
  NameWatch(NameWatch&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}
  NameWatch& operator=(NameWatch&& other) noexcept {
    if (m_id != 0) g_bus_unwatch_name(m_id);
    m_id = std::exchange(other.m_id, 0);
    return *this;
  }
  ~NameWatch() {
    if (m_id != 0) g_bus_unwatch_name(m_id);
  }

 private:
  guint m_id = 0;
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
  auto answer =
      GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  try {
    if (!answer) {
      reply->sent(
          Error{std::string("the notification server did not take the notification: ") + error.message()});
      return;
    }
    guint32 id = 0;
    g_variant_get(answer.get(), "(u)", &id);
    reply->sent(id);
  } catch (...) {
    // Nothing may unwind into GIO; the notification stays pending.
  }
}

// D-Bus strings must be UTF-8; anything else would make GVariant refuse the
// whole call, so damaged text is repaired rather than dropped.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr repaired(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return repaired.get();
}

// Sends one Notify call and returns at once. For the channel's
// notifications there is no callback, so GIO marks the message as expecting
// no reply and nothing waits for the server; a page's notification learns
// its identifier through the main loop.
// `server` is the unique bus name of the server that said it shows bodies as
// plain text, the only one that gets them unescaped; empty: the body is
// escaped and the call goes to whoever owns the service's name.
void send_notify(GDBusConnection* connection, const std::string& identifier, const std::string& server,
                 bool show_actions, Pending& note, GCancellable* cancellable) {
  const bool escape_body = server.empty();
  const char* destination = escape_body ? SERVICE : server.c_str();
  std::string title = valid_utf8(note.title);
  std::string body = valid_utf8(note.body);
  if (escape_body) {
    // The server may read the body as markup; escaped, it shows literally.
    GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
    body = escaped.get();
  }
  // The identifier is the icon's name in the icon theme and the desktop
  // entry's name: desktops attribute the notification to the application
  // through the entry (its icon, its notification settings), and servers
  // that go by the icon alone find the one the package installs. A build
  // folder has neither installed, and servers then show their own default.
  GVariantBuilderPtr hints(g_variant_builder_new(G_VARIANT_TYPE("a{sv}")));
  g_variant_builder_add(hints.get(), "{sv}", DESKTOP_ENTRY_HINT, g_variant_new_string(identifier.c_str()));
  // Actions go as identifier and title, one after the other.
  GVariantBuilderPtr actions(g_variant_builder_new(G_VARIANT_TYPE_STRING_ARRAY));
  if (show_actions) {
    for (const auto& action : note.actions) {
      g_variant_builder_add(actions.get(), "s", valid_utf8(action.id).c_str());
      g_variant_builder_add(actions.get(), "s", valid_utf8(action.title).c_str());
    }
  }
  auto parameters = GVariantPtr::ref(g_variant_new(
      "(susss@as@a{sv}i)", DbusNotificationFacility::APP_NAME, 0u, identifier.c_str(), title.c_str(),
      body.c_str(), g_variant_builder_end(actions.get()), g_variant_builder_end(hints.get()), -1));
  if (!note.sent) {
    g_dbus_connection_call(connection, destination, OBJECT_PATH, INTERFACE, "Notify", parameters.get(),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return;
  }
  g_dbus_connection_call(connection, destination, OBJECT_PATH, INTERFACE, "Notify", parameters.get(),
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
  std::deque<Pending> queue;
  SignalSubscription subscription;  // the server's signals, on `connection`
  NameWatch watch;                  // who owns the service's name

  // Main thread only: the signal callbacks and send() run there.
  NotificationSignals signals;
  std::string owner;         // the unique name that owns the service now; empty when nobody does
  bool owner_known = false;  // the watch has said who owns the name at least once

  // Sends what was queued, oldest first, then opens the direct path. A show()
  // that arrives meanwhile queues behind the others, so order is kept.
  // `answered_by` is the unique name whose answer it is.
  void flush(Markup answer, bool shows_actions, const std::string& answered_by) {
    const std::string plain = answer == Markup::Plain ? answered_by : std::string();
    for (;;) {
      std::deque<Pending> batch;
      GObjectPtr<GDBusConnection> bus;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          markup = answer;
          server = answered_by;
          actions = shows_actions;
          asking = false;
          phase = Phase::Ready;
          return;
        }
        batch.swap(queue);
        bus = connection;
      }
      for (auto& note : batch)
        send_notify(bus.get(), identifier, plain, shows_actions, note, cancellable.get());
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
  g_dbus_connection_call(connection, server.empty() ? SERVICE : server.c_str(), OBJECT_PATH, INTERFACE,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout,
                         shared->cancellable.get(), capabilities_cb,
                         make_for_c<Question>(Question{shared, server}));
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

// show() runs on any thread, and a thread without a running loop would never
// see the answer: the question is asked from the loop that start() ran on.
void post_question(const SharedPtr& shared, GMainContext* context) {
  auto source = GSourcePtr::adopt(g_idle_source_new());
  g_source_set_callback(source.get(), ask_again_cb, make_for_c<SharedPtr>(shared), destroy_from_c<SharedPtr>);
  g_source_attach(source.get(), context);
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

void bus_ready_cb(GObject* /*source*/, GAsyncResult* result, gpointer data) noexcept {
  auto shared = take_from_c<SharedPtr>(data);
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
  try {
    if (!connection) {
      (*shared)->turn_off();
      return;
    }
    // Weakly held: the subscriptions end with the shared part, which the
    // callbacks must not keep alive.
    SignalSubscription subscription(
        connection,
        g_dbus_connection_signal_subscribe(connection.get(), SERVICE, INTERFACE, nullptr, OBJECT_PATH,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signal_cb,
                                           make_for_c<WeakShared>(*shared), destroy_from_c<WeakShared>));
    NameWatch watch(g_bus_watch_name_on_connection(
        connection.get(), SERVICE, G_BUS_NAME_WATCHER_FLAGS_NONE, name_appeared_cb, name_vanished_cb,
        make_for_c<WeakShared>(*shared), destroy_from_c<WeakShared>));
    {
      std::lock_guard lock((*shared)->mutex);
      (*shared)->connection = connection;
      (*shared)->subscription = std::move(subscription);
      (*shared)->watch = std::move(watch);
      (*shared)->asking = true;
    }
    // Notifications queue until the first answer, so that a server that
    // answers in time gets every body in the form it reads. The question
    // goes once the watch has said who owns the name (owner_changed).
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
  g_cancellable_cancel(m_shared->cancellable.get());
}

Result<void> DbusNotificationFacility::start(App& /*app*/) {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->context = GMainContextPtr::adopt(g_main_context_ref_thread_default());
  }
  g_bus_get(G_BUS_TYPE_SESSION, m_shared->cancellable.get(), bus_ready_cb, make_for_c<SharedPtr>(m_shared));
  return {};
}

void DbusNotificationFacility::Shared::submit(Pending note, const std::shared_ptr<Shared>& self) {
  GObjectPtr<GDBusConnection> bus;
  std::string plain_server;
  bool show_actions = false;
  GMainContextPtr ask_on;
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
        bus = connection;
        plain_server = plain_server_locked();
        show_actions = actions;
        // The last question went unanswered: the server may have started
        // since, or only been slow. One question at a time.
        if (markup == Markup::Unknown && !asking) {
          asking = true;
          ask_on = context;
        }
        break;
    }
  }
  send_notify(bus.get(), identifier, plain_server, show_actions, note, cancellable.get());
  if (ask_on) post_question(self, ask_on.get());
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
  GObjectPtr<GDBusConnection> bus;
  {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->connection) return;
    bus = m_shared->connection;
  }
  // The server answers with NotificationClosed, which nobody needs to wait for.
  g_dbus_connection_call(bus.get(), SERVICE, OBJECT_PATH, INTERFACE, "CloseNotification",
                         g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void DbusNotificationFacility::set_signals(NotificationSignals signals) {
  m_shared->signals = std::move(signals);
}

}  // namespace kesta::platform::gtk
