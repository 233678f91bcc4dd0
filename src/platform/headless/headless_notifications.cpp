/*
 * Keeps shown notifications under a lock, and queues each page notification's callback until
 * answer_all() plays the server's reply.
 */
#include "platform/headless/headless_notifications.h"

namespace kesta::platform::headless {

void HeadlessNotifications::show(std::string title, std::string body) {
  std::lock_guard lock(m_mutex);
  m_shown.push_back({std::move(title), std::move(body)});
}

std::vector<Notification> HeadlessNotifications::shown() const {
  std::lock_guard lock(m_mutex);
  return m_shown;
}

void HeadlessNotifications::send(PageNotification notification, std::function<void(Result<uint32_t>)> sent) {
  m_sent.push_back(std::move(notification));
  m_unanswered.push_back(std::move(sent));
}

void HeadlessNotifications::answer_all(std::optional<std::string> failure) {
  // An answer may send more; those wait for the next call.
  auto answering = std::move(m_unanswered);
  // Emptied before any callback runs, so a send() made by one lands in a fresh list and does not
  // disturb this loop.
  m_unanswered.clear();
  for (auto& sent : answering) {
    if (failure) {
      sent(Error{*failure});
    } else {
      // Numbering continues across calls: two answers from 100 leave 102 for the next.
      sent(next_server_id++);
    }
  }
}

}  // namespace kesta::platform::headless
