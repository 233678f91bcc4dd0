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

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

}  // namespace kesta::platform::gtk
