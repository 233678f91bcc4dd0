#include "content_policy/history_rule.h"

#include <utility>

namespace kesta::content_policy {

void HistoryRule::note_shell_page(std::string url) { m_shell_pages.insert(std::move(url)); }

void HistoryRule::note_committed(bool app_page) {
  // Shown once, shown for good: a crash page later does not make the
  // loading page a way back.
  if (app_page) m_app_shown = true;
}

bool HistoryRule::allows_step_to(std::string_view url) const {
  return !(m_app_shown && m_shell_pages.contains(url));
}

}  // namespace kesta::content_policy
