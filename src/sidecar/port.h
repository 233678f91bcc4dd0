#pragma once

// The backend's TCP port, chosen once per run.

#include <cstdint>
#include <optional>
#include <string_view>

#include "sidecar/environment.h"

namespace kesta::sidecar {

// Used when the kernel cannot be asked for a free port.
inline constexpr uint16_t FALLBACK_PORT = 43217;

// ASCII digits with at most one leading "+", valued 1 to 65535. Port 0 is
// refused: the backend would bind some other port and never be found.
std::optional<uint16_t> parse_port(std::string_view text);

// A port that the kernel assigns on 127.0.0.1, released again at once.
std::optional<uint16_t> free_loopback_port();

// DESKTOP_PORT, then KESTA_PORT, each only when it is UTF-8 and parses.
std::optional<uint16_t> port_from_environment(const EnvLookup& env = process_env);

// DESKTOP_PORT, then KESTA_PORT (each only when it is UTF-8 and parses),
// then a free loopback port, then FALLBACK_PORT. Never fails.
uint16_t pick_port(const EnvLookup& env = process_env);

}  // namespace kesta::sidecar
