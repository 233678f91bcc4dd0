#pragma once

// Bounds how often the pages of one window may start the user's default
// browser.
//
// A hand-off (an address of another site, given to the desktop's URI
// handler) starts a program each time. A page that sets `location` in a
// loop would otherwise start the browser again and again. A hand-off is let
// through when it is the first for a press of a key or a button in the
// window (the engine marks it as the user's), or else when the window made
// no hand-off within the last HAND_OFF_INTERVAL. A refused hand-off is to be
// logged, but at most one line per HAND_OFF_INTERVAL: the rest are counted
// into the next line. Pure logic with the time passed in; one per window,
// main thread only.

#include <chrono>
#include <cstddef>
#include <optional>

namespace kesta::content_policy {

using namespace std::chrono_literals;

inline constexpr auto HAND_OFF_INTERVAL = 1s;

// What the engine says started a navigation.
enum class Initiation { user_gesture, not_known };

class HandOffLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Decision {
    bool allowed = false;
    // Set when a refusal is to be logged now: how many refusals before it
    // went unlogged.
    std::optional<size_t> log_refusal;
  };

  // A key or button press in the window's page.
  void note_user_input() { m_unused_input = true; }

  Decision consider(Initiation initiation, Clock::time_point now);

 private:
  // A press that no hand-off has used yet.
  bool m_unused_input = false;
  std::optional<Clock::time_point> m_last_hand_off;
  std::optional<Clock::time_point> m_last_refusal_line;
  size_t m_unlogged_refusals = 0;
};

}  // namespace kesta::content_policy
