#pragma once

// The lines the shell prints while it stops the backend and ends.

#include <string_view>

namespace kesta::shell {

inline constexpr std::string_view GRACEFUL_STOP_LINE_PREFIX =
    "Attempting graceful shutdown of sidecar (PID: ";
inline constexpr std::string_view GRACEFUL_STOP_LINE_SUFFIX = ")...";
inline constexpr std::string_view GRACEFUL_TIMEOUT_LINE = "Graceful shutdown timeout, forcing kill...";
inline constexpr std::string_view GRACEFUL_DONE_LINE = "Sidecar shut down gracefully";
inline constexpr std::string_view SIGKILL_LINE = "Sending SIGKILL to sidecar...";
inline constexpr std::string_view EXIT_REQUESTED_LINE = "ExitRequested event received, shutting down...";
inline constexpr std::string_view THREAD_SPAWN_FAILURE = "failed to spawn thread";

}  // namespace kesta::shell
