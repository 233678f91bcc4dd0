#pragma once

// The secret key base the backend receives. It is passed to the backend and
// nowhere else: never printed, never logged.

#include <string>

#include "sidecar/environment.h"

namespace kesta::sidecar {

inline constexpr const char* RANDOM_DEVICE = "/dev/urandom";

// 48 bytes of `device` as 96 lowercase hex digits; when the device cannot be
// opened or read in full, 8 values of the kernel's secure random source as
// 128 lowercase hex digits. Never fails.
std::string generate_secret(const char* device = RANDOM_DEVICE);

// SECRET_KEY_BASE from the environment, unchanged (even empty) when it is
// set to UTF-8 text; otherwise a generated one.
std::string settle_secret(const EnvLookup& env = process_env);

}  // namespace kesta::sidecar
