/*
 * Tells a one-off end from a repeated one by the time since the previous end.
 */
#include "content_policy/web_process_recovery.h"

namespace kesta::content_policy {

WebProcessRecovery::Action WebProcessRecovery::on_unexpected_end(Clock::time_point now) {
  const bool repeated = m_previous_end && now - *m_previous_end < REPEAT_WINDOW;
  // Stored on a repeat too: ends at 0, 50 and 100 s give reload, crash page, crash page.
  m_previous_end = now;
  return repeated ? Action::show_crash_page : Action::reload;
}

}  // namespace kesta::content_policy
