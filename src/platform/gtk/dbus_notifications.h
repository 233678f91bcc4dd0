#pragma once

// Desktop notifications through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications).
//
// start() asks GIO for the session bus without waiting; show() may be called
// from any thread and never blocks: it sends the Notify call without waiting
// for a reply, or queues the notification while the bus connection and the
// server's capabilities are still being learnt. Without a session bus or a
// notification server, notifications vanish without a report.
//
// Each notification names the application's icon and carries the
// "desktop-entry" hint, both the application identifier, so that desktops
// match it to the installed desktop entry.
//
// Pages' notifications (send()) travel the same way, queued in the same
// order, but wait for the server's identifier; their actions go along only
// when the server names "actions" among its capabilities. The facility
// follows the server's ActionInvoked and NotificationClosed signals, from
// the connection that owns the service's name at the time and no other, and
// reports them through the NotificationSignals, on the main thread.

#include <chrono>
#include <memory>
#include <string>

#include "platform/notification.h"

namespace kesta::platform::gtk {

class DbusNotificationFacility final : public NotificationFacility {
 public:
  // How long the server may take to name its capabilities before the queued
  // notifications go out with their bodies escaped. Until an answer comes,
  // bodies stay escaped and each notification asks again, one question at
  // a time.
  static constexpr std::chrono::milliseconds CAPABILITIES_TIMEOUT{3000};

  // The name the notifications are sent under.
  static constexpr const char* APP_NAME = "Kesta";

  // `identifier` names the desktop entry (without ".desktop") and the icon in
  // the icon theme.
  explicit DbusNotificationFacility(std::string identifier,
                                    std::chrono::milliseconds capabilities_timeout = CAPABILITIES_TIMEOUT);
  ~DbusNotificationFacility() override;
  DbusNotificationFacility(const DbusNotificationFacility&) = delete;
  DbusNotificationFacility& operator=(const DbusNotificationFacility&) = delete;

  // Main thread; the bus arrives later through the main loop.
  Result<void> start(App& app) override;
  void show(std::string title, std::string body) override;
  void send(PageNotification notification, std::function<void(Result<uint32_t>)> sent) override;
  void close(uint32_t server_id) override;
  void set_signals(NotificationSignals signals) override;

  // What send() answers when there is no session bus.
  static constexpr const char* NO_BUS = "there is no session bus to show notifications on";

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

}  // namespace kesta::platform::gtk
