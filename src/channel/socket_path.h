#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta::channel {

inline constexpr std::string_view SOCKET_FILE_NAME = "desktop_heartbeat_kesta.sock";

// The temporary folder as the backend's runtime computes it, so that both
// sides name the same socket: TMPDIR, then TEMP, then TMP, each only when it
// names a folder this process may write to (an empty value names none), then
// "/tmp", then the working folder under the same condition. Nothing when no
// candidate qualifies; the backend cannot start its channel then either.
// The value is returned as the environment spells it, symbolic links kept.
std::optional<std::string> temp_directory();

// temp_directory() joined with SOCKET_FILE_NAME, or an empty text when there
// is no temporary folder (a connection to it fails like any other). Read
// afresh on every call, so that a change of the environment between
// connection cycles takes effect.
std::string channel_socket_path();

}  // namespace kesta::channel
