#pragma once

// Where the user serves the app's local content: the front-end address. A
// page there is local content only while the server behind it is the user's
// own, which the shell learns from who listens on the address's TCP port of
// the loopback. Pure logic; any thread.

#include <cstdint>
#include <optional>

#include "config/shell_config.h"

namespace kesta::content_policy {

// The TCP port of the front-end address: the one it writes, else its
// scheme's default; nothing when the address cannot be read.
std::optional<uint16_t> front_end_port(const config::ShellConfig& config);

}  // namespace kesta::content_policy
