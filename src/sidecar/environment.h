#pragma once

// Reading the shell's environment, injectable so that tests need not change
// the real one.

#include <functional>
#include <optional>
#include <string>

namespace kesta::sidecar {

// The value of a variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment.
std::optional<std::string> process_env(const char* name);

}  // namespace kesta::sidecar
