#pragma once

#include <string>
#include <string_view>

namespace kesta::channel {

inline constexpr std::string_view SOCKET_FILE_NAME = "desktop_heartbeat_kesta.sock";

// The user's temporary directory joined with SOCKET_FILE_NAME. The directory
// is TMPDIR when it is set and not empty, otherwise "/tmp" (Linux reports no
// other per-user temporary directory). Read afresh on every call, so that a
// change of the environment between connection cycles takes effect.
std::string channel_socket_path();

}  // namespace kesta::channel
