#include "platform/web_process_recovery.h"

namespace kesta::platform {

WebProcessRecovery::Action WebProcessRecovery::on_unexpected_end(Clock::time_point now) {
  const bool repeated = m_previous_end && now - *m_previous_end < REPEAT_WINDOW;
  m_previous_end = now;
  return repeated ? Action::show_crash_page : Action::reload;
}

}  // namespace kesta::platform
