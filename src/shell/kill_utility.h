#pragma once

// Runs the system's `kill` utility, found through PATH, and waits for it.

#include <cstdint>
#include <string_view>

namespace kesta::shell {

// Runs `kill <option> <pid>` with empty standard input and its output thrown
// away. True when the utility ran and exited successfully; false when it
// failed or could not be run at all (`ran` tells which).
struct KillUtilityOutcome {
  bool ran = false;
  bool succeeded = false;
};
KillUtilityOutcome run_kill_utility(std::string_view option, uint32_t pid);

}  // namespace kesta::shell
