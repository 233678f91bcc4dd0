#include "platform/gtk/dbus_notifications.h"

#include <gio/gio.h>

#include <deque>
#include <mutex>
#include <utility>

#include "platform/gtk/c_owned.h"

namespace kesta::platform::gtk {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* BODY_MARKUP = "body-markup";
constexpr const char* DESKTOP_ENTRY_HINT = "desktop-entry";

struct Pending {
  std::string title;
  std::string body;
};

// D-Bus strings must be UTF-8; anything else would make GVariant refuse the
// whole call, so damaged text is repaired rather than dropped.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(repaired);
  g_free(repaired);
  return result;
}

// Sends one Notify call and returns at once: without a callback GIO marks
// the message as expecting no reply, so nothing waits for the server.
void send_notify(GDBusConnection* connection, const std::string& identifier, bool escape_body,
                 const Pending& note) {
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
  GVariant* parameters = g_variant_new("(susss@asa{sv}i)", DbusNotificationFacility::APP_NAME, 0u,
                                       identifier.c_str(), title.c_str(), body.c_str(),
                                       g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), &hints, -1);
  g_dbus_connection_call(connection, SERVICE, OBJECT_PATH, INTERFACE, "Notify", parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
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
    if (connection) g_object_unref(connection);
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

  // Guards phase, connection, context, markup, asking and queue, which
  // show() reads on any thread while the main loop fills them in.
  std::mutex mutex;
  Phase phase = Phase::Waiting;
  GDBusConnection* connection = nullptr;  // owned reference once the bus is there
  GMainContext* context = nullptr;        // owned reference; the loop that start() ran on
  Markup markup = Markup::Unknown;
  bool asking = false;  // a GetCapabilities call is on its way
  std::deque<Pending> queue;

  // Sends what was queued, oldest first, then opens the direct path. A show()
  // that arrives meanwhile queues behind the others, so order is kept.
  void flush(Markup answer) {
    for (;;) {
      std::deque<Pending> batch;
      GDBusConnection* bus = nullptr;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          markup = answer;
          asking = false;
          phase = Phase::Ready;
          return;
        }
        batch.swap(queue);
        bus = G_DBUS_CONNECTION(g_object_ref(connection));
      }
      for (const auto& note : batch) send_notify(bus, identifier, escapes(answer), note);
      g_object_unref(bus);
    }
  }

  void turn_off() {
    std::deque<Pending> dropped;
    std::lock_guard lock(mutex);
    phase = Phase::Off;
    dropped.swap(queue);
  }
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
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) {
      markup = Markup::Plain;
      GVariantIter* capabilities = nullptr;
      const gchar* capability = nullptr;
      g_variant_get(reply, "(as)", &capabilities);
      while (g_variant_iter_loop(capabilities, "&s", &capability)) {
        if (g_strcmp0(capability, BODY_MARKUP) == 0) markup = Markup::Read;
      }
      g_variant_iter_free(capabilities);
      g_variant_unref(reply);
    }
    (*shared)->flush(markup);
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

void bus_ready_cb(GObject* /*source*/, GAsyncResult* result, gpointer data) noexcept {
  auto shared = take_from_c<SharedPtr>(data);
  GDBusConnection* connection = g_bus_get_finish(result, nullptr);
  try {
    if (!connection) {
      (*shared)->turn_off();
      return;
    }
    {
      std::lock_guard lock((*shared)->mutex);
      (*shared)->connection = connection;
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

void DbusNotificationFacility::show(std::string title, std::string body) {
  GDBusConnection* bus = nullptr;
  bool escape_body = true;
  GMainContext* ask_on = nullptr;
  {
    std::lock_guard lock(m_shared->mutex);
    switch (m_shared->phase) {
      case Shared::Phase::Off:
        return;
      case Shared::Phase::Waiting:
        m_shared->queue.push_back({std::move(title), std::move(body)});
        return;
      case Shared::Phase::Ready:
        bus = G_DBUS_CONNECTION(g_object_ref(m_shared->connection));
        escape_body = Shared::escapes(m_shared->markup);
        // The last question went unanswered: the server may have started
        // since, or only been slow. One question at a time.
        if (m_shared->markup == Markup::Unknown && !m_shared->asking) {
          m_shared->asking = true;
          ask_on = g_main_context_ref(m_shared->context);
        }
        break;
    }
  }
  send_notify(bus, m_shared->identifier, escape_body, {std::move(title), std::move(body)});
  g_object_unref(bus);
  if (ask_on) {
    post_question(m_shared, ask_on);
    g_main_context_unref(ask_on);
  }
}

}  // namespace kesta::platform::gtk
