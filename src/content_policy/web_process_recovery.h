#pragma once

// What a window does when its web process ends without being asked to.
//
// The first end is met with a reload of what the window showed: a crash or
// the kernel's memory killer is usually a one-off. When the process ends
// again within a minute of its previous end, the window shows the built-in
// crash page instead, since another reload would most likely end the same
// way and keep the window blank or flickering. One instance per window,
// main thread only; time is handed in, so tests need no clock.

#include <chrono>
#include <optional>

namespace kesta::content_policy {

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Action { reload, show_crash_page };

  // A second end this soon after the previous one shows the crash page.
  static constexpr std::chrono::seconds REPEAT_WINDOW{60};

  // The web process ended unexpectedly at `now`.
  Action on_unexpected_end(Clock::time_point now);

 private:
  std::optional<Clock::time_point> m_previous_end;
};

}  // namespace kesta::content_policy
