#include "platform/gtk/dbus_notifications.h"

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/dbus_notifications_shared.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/notification_capabilities.h"
#include "platform/gtk/notification_service.h"
#include "platform/gtk/notification_signals.h"
#include "platform/gtk/notify_call.h"

namespace kesta::platform::gtk {

void DbusNotificationFacility::Shared::flush(Markup answer, bool shows_actions,
                                             const std::string& answered_by) {
  const std::string plain = answer == Markup::Plain ? answered_by : std::string();
  for (;;) {
    std::deque<PendingNotification> batch;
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

void DbusNotificationFacility::Shared::turn_off() {
  std::deque<PendingNotification> dropped;
  {
    std::lock_guard lock(mutex);
    phase = Phase::Off;
    dropped.swap(queue);
  }
  // Pages learn it outside the lock: their answer may send again.
  for (auto& note : dropped) fail(note, DbusNotificationFacility::NO_BUS);
}

namespace {

using SharedPtr = std::shared_ptr<DbusNotificationFacility::Shared>;

void bus_ready_cb(GObject* /*source*/, GAsyncResult* result, gpointer data) noexcept {
  auto shared = take_from_c<SharedPtr>(data);
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
  try {
    if (!connection) {
      (*shared)->turn_off();
      return;
    }
    SignalSubscription subscription = subscribe_server_signals(connection, *shared);
    NameWatch watch = watch_server_owner(connection, *shared);
    {
      std::lock_guard lock((*shared)->mutex);
      (*shared)->connection = connection;
      (*shared)->subscription = std::move(subscription);
      (*shared)->watch = std::move(watch);
      (*shared)->asking = true;
    }
    // Notifications queue until the first answer, so that a server that
    // answers in time gets every body in the form it reads. The question
    // goes once the watch has said who owns the name (watch_server_owner).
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

void DbusNotificationFacility::Shared::submit(PendingNotification note, const std::shared_ptr<Shared>& self) {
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
  if (ask_on) post_capabilities_question(self, ask_on.get());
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
  g_dbus_connection_call(bus.get(), NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE,
                         "CloseNotification", g_variant_new("(u)", server_id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void DbusNotificationFacility::set_signals(NotificationSignals signals) {
  m_shared->signals = std::move(signals);
}

}  // namespace kesta::platform::gtk
