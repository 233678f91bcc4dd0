/*
 * Keeps the origins that http_origin extracts from recorded URLs, skipping URLs that yield none,
 * and hands out copies made under the same mutex.
 */
#include "content_policy/app_origins.h"

#include "content_policy/navigation_policy.h"

namespace kesta::content_policy {

void AppOrigins::record_shell_destination(const std::string& url) {
  auto origin = http_origin(url);
  if (!origin) return;
  std::lock_guard lock(m_mutex);
  m_origins.insert(std::move(*origin));
}

std::vector<std::string> AppOrigins::origins() const {
  std::lock_guard lock(m_mutex);
  return {m_origins.begin(), m_origins.end()};
}

}  // namespace kesta::content_policy
