#pragma once

// The lines the shell prints while it starts the backend and waits for it.

#include <string_view>

namespace kesta::sidecar {

inline constexpr std::string_view STARTED_LINE_PREFIX = "Sidecar process started with PID: ";
inline constexpr std::string_view SETUP_FAILURE = "failed to setup `desktop` sidecar";
inline constexpr std::string_view SPAWN_FAILURE = "Failed to spawn desktop sidecar";
inline constexpr std::string_view THREAD_FAILURE = "failed to spawn thread";
inline constexpr std::string_view WAITING_LINE_PREFIX = "Waiting for the Elixir server to start on ";
inline constexpr std::string_view GIVE_UP_LINE_PREFIX = "error: the Elixir sidecar never listened on ";
inline constexpr std::string_view GIVE_UP_LINE_SUFFIX =
    " \u2014 giving up. Run Contents/MacOS/desktop directly to see why.";
inline constexpr std::string_view CHANNEL_START_LINE =
    "Starting sidecar channel (heartbeat + desktop commands)...";

// The one argument the backend is started with.
inline constexpr std::string_view BACKEND_ARGUMENT = "--no-halt";

// Tells the backend which process started it: the backend arms its watchdog
// only when this names its parent, so a VM that no shell started never stops
// itself when its standard input ends.
inline constexpr std::string_view SHELL_PID_VARIABLE = "KESTA_SHELL_PID";
// What the shell prints when it cannot make the channel's private folder;
// the backend still starts, without a channel.
inline constexpr std::string_view CHANNEL_FOLDER_FAILURE = "cannot make the sidecar channel's folder";

}  // namespace kesta::sidecar
