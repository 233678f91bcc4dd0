#include "content_policy/hand_off_limiter.h"

namespace kesta::content_policy {

HandOffLimiter::Decision HandOffLimiter::consider(Initiation initiation, Clock::time_point now) {
  const bool own_gesture = initiation == Initiation::user_gesture && m_unused_input;
  if (own_gesture || !m_last_hand_off || now - *m_last_hand_off >= HAND_OFF_INTERVAL) {
    // A press starts one hand-off at most, however many navigations the
    // page's handler of it makes.
    if (own_gesture) m_unused_input = false;
    m_last_hand_off = now;
    return {true, std::nullopt};
  }
  if (m_last_refusal_line && now - *m_last_refusal_line < HAND_OFF_INTERVAL) {
    ++m_unlogged_refusals;
    return {false, std::nullopt};
  }
  m_last_refusal_line = now;
  const size_t unlogged = m_unlogged_refusals;
  m_unlogged_refusals = 0;
  return {false, unlogged};
}

}  // namespace kesta::content_policy
