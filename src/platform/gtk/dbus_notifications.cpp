#include "platform/gtk/dbus_notifications.h"

#include <gio/gio.h>

#include <deque>
#include <mutex>
#include <utility>

namespace kesta::platform::gtk {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* BODY_MARKUP = "body-markup";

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
void send_notify(GDBusConnection* connection, bool body_markup, const Pending& note) {
  std::string title = valid_utf8(note.title);
  std::string body = valid_utf8(note.body);
  if (body_markup) {
    // The server would read the body as markup; escaped, it shows literally.
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  GVariant* parameters =
      g_variant_new("(susss@as@a{sv}i)", DbusNotificationFacility::APP_NAME, 0u, "", title.c_str(),
                    body.c_str(), g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
  g_dbus_connection_call(connection, SERVICE, OBJECT_PATH, INTERFACE, "Notify", parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

struct DbusNotificationFacility::Shared {
  enum class Phase {
    Waiting,  // no bus yet, or the server's capabilities are not known yet
    Ready,    // notifications go straight to the bus
    Off,      // no session bus: notifications are dropped
  };

  explicit Shared(std::chrono::milliseconds timeout) : capabilities_timeout(timeout) {}
  ~Shared() {
    if (connection) g_object_unref(connection);
    g_object_unref(cancellable);
  }

  const std::chrono::milliseconds capabilities_timeout;
  GCancellable* const cancellable = g_cancellable_new();

  // Guards phase, connection, body_markup and queue, which show() reads on
  // any thread while the main loop fills them in.
  std::mutex mutex;
  Phase phase = Phase::Waiting;
  GDBusConnection* connection = nullptr;  // owned reference once the bus is there
  bool body_markup = false;
  std::deque<Pending> queue;

  // Sends what was queued, oldest first, then opens the direct path. A show()
  // that arrives meanwhile queues behind the others, so order is kept.
  void flush(bool markup) {
    for (;;) {
      std::deque<Pending> batch;
      GDBusConnection* bus = nullptr;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          body_markup = markup;
          phase = Phase::Ready;
          return;
        }
        batch.swap(queue);
        bus = G_DBUS_CONNECTION(g_object_ref(connection));
      }
      for (const auto& note : batch) send_notify(bus, markup, note);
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

void capabilities_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<SharedPtr> shared(static_cast<SharedPtr*>(data));
  try {
    bool markup = false;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) {
      GVariantIter* capabilities = nullptr;
      const gchar* capability = nullptr;
      g_variant_get(reply, "(as)", &capabilities);
      while (g_variant_iter_loop(capabilities, "&s", &capability)) {
        if (g_strcmp0(capability, BODY_MARKUP) == 0) markup = true;
      }
      g_variant_iter_free(capabilities);
      g_variant_unref(reply);
    }
    // No answer (no server yet, or one that does not answer in time): send
    // the body as it is, which is right for a server without markup.
    (*shared)->flush(markup);
  } catch (...) {
    (*shared)->turn_off();
  }
}

void bus_ready_cb(GObject* /*source*/, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<SharedPtr> shared(static_cast<SharedPtr*>(data));
  GDBusConnection* connection = g_bus_get_finish(result, nullptr);
  try {
    if (!connection) {
      (*shared)->turn_off();
      return;
    }
    {
      std::lock_guard lock((*shared)->mutex);
      (*shared)->connection = connection;
    }
    // Asked once: the answer decides how every later body is sent. The
    // arguments are read before the callback takes over the shared part.
    auto timeout = static_cast<int>((*shared)->capabilities_timeout.count());
    GCancellable* cancellable = (*shared)->cancellable;
    g_dbus_connection_call(connection, SERVICE, OBJECT_PATH, INTERFACE, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout, cancellable,
                           capabilities_cb, shared.release());
  } catch (...) {
    // Only a failing lock can throw here; nothing may unwind into GIO, and
    // notifications stay queued, which costs memory but never blocks.
  }
}

}  // namespace

DbusNotificationFacility::DbusNotificationFacility(std::chrono::milliseconds capabilities_timeout)
    : m_shared(std::make_shared<Shared>(capabilities_timeout)) {}

DbusNotificationFacility::~DbusNotificationFacility() {
  // Pending callbacks keep the shared part alive; cancelling lets them end
  // soon instead of waiting for the bus.
  g_cancellable_cancel(m_shared->cancellable);
}

Result<void> DbusNotificationFacility::start(App& /*app*/) {
  g_bus_get(G_BUS_TYPE_SESSION, m_shared->cancellable, bus_ready_cb, new SharedPtr(m_shared));
  return {};
}

void DbusNotificationFacility::show(std::string title, std::string body) {
  GDBusConnection* bus = nullptr;
  bool markup = false;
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
        markup = m_shared->body_markup;
        break;
    }
  }
  send_notify(bus, markup, {std::move(title), std::move(body)});
  g_object_unref(bus);
}

}  // namespace kesta::platform::gtk
