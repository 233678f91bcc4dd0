#pragma once

// A later launch's side of the rendezvous: finds out whether an instance
// listens on the socket and, when one does, hands it this launch. Runs on
// the main thread, before anything else of the launch exists.

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "shell/second_launch.h"

namespace kesta::shell {

enum class HandOverOutcome {
  // An instance of this user listens; it was handed the launch (or the
  // exchange failed), and this launch ends either way.
  HandedOver,
  // Nobody answers on the socket: it is left over, and was removed.
  StaleRemoved,
};

// Connects to the socket at `path`, which the caller found to be a socket of
// this user. Once the listener is confirmed to run as this user, `lock_file`
// is let go so that other launches may check, and `launch` (or, when unset,
// this process's own arguments and working directory) is handed over within
// `timeout`. An error when the socket cannot be reached or removed, or its
// listener is another user's.
Result<HandOverOutcome> hand_over(const std::string& path, const std::optional<SecondLaunch>& launch,
                                  std::chrono::milliseconds timeout, UniqueFd& lock_file);

}  // namespace kesta::shell
