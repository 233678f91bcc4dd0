#pragma once

// How the shell ends: every way out stops the backend first.

#include <chrono>

#include "platform/app.h"

namespace kesta::shell {

using namespace std::chrono_literals;

inline constexpr auto GRACEFUL_STOP_TIMEOUT = 2s;
inline constexpr auto STOP_POLL_INTERVAL = 100ms;
inline constexpr auto EXIT_DELAY = 500ms;

// The stop's timing; tests pass shorter ones.
struct StopTiming {
  std::chrono::milliseconds graceful_timeout = GRACEFUL_STOP_TIMEOUT;
  std::chrono::milliseconds poll_interval = STOP_POLL_INTERVAL;
  std::chrono::milliseconds exit_delay = EXIT_DELAY;
};

// Clears CHANNEL_RUNNING, takes the backend record out of AppState and stops
// the backend: SIGTERM, probes, SIGKILL after the graceful timeout. Blocks
// the calling (main) thread until the backend is gone. Never fails.
void kill_sidecar(platform::App& app, const StopTiming& timing = {});

// A close request of "main" stops the backend before the window goes; once
// "main" is gone the program ends, whatever other windows remain. Other
// windows close alone.
void handle_window_event(const platform::WindowRef& window, const platform::WindowEvent& event);
void handle_run_event(platform::App& app, platform::RunEvent& event);

}  // namespace kesta::shell
