#pragma once

// The notifications of the headless platform: a notification facility that
// records what it is asked to show and lets a test play the notification
// server.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace kesta::platform::headless {

struct Notification {
  std::string title;
  std::string body;
};

// Records what it is asked to show. A page's notification waits for the
// test to answer it, as a server would, with an identifier or a failure;
// the test plays the server's reports too. Everything but show() and
// shown() is main-thread only.
class HeadlessNotifications final : public NotificationFacility {
 public:
  Result<void> start(App&) override { return {}; }
  void show(std::string title, std::string body) override;
  std::vector<Notification> shown() const;

  void send(PageNotification notification, std::function<void(Result<uint32_t>)> sent) override;
  void close(uint32_t server_id) override { m_closed.push_back(server_id); }
  void set_signals(NotificationSignals signals) override { m_signals = std::move(signals); }

  // --- test controls ---
  // Every page notification sent so far, answered or not.
  const std::vector<PageNotification>& sent() const { return m_sent; }
  // Answers every unanswered one, oldest first: with the server identifiers
  // next_server_id, next_server_id + 1, ..., or with `failure`.
  void answer_all(std::optional<std::string> failure = std::nullopt);
  // The server identifiers that close() was asked for.
  const std::vector<uint32_t>& closed() const { return m_closed; }
  const NotificationSignals& signals() const { return m_signals; }
  uint32_t next_server_id = 100;

 private:
  mutable std::mutex m_mutex;  // guards m_shown
  std::vector<Notification> m_shown;
  std::vector<PageNotification> m_sent;
  std::vector<std::function<void(Result<uint32_t>)>> m_unanswered;
  std::vector<uint32_t> m_closed;
  NotificationSignals m_signals;
};

}  // namespace kesta::platform::headless
