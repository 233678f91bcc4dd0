#pragma once

// The Unix-socket calls that both sides of a hand-over make: bounded waits,
// whole reads and writes against one deadline, and the peer's user. Any
// thread.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kesta::shell {

using InstanceClock = std::chrono::steady_clock;

// Reads until the peer closes its side, up to `limit` bytes.
Result<std::string> read_to_end(int fd, size_t limit, InstanceClock::time_point deadline);

// Sends all of `data`; false when the peer stops taking it or the deadline
// passes.
bool send_all(int fd, std::string_view data, InstanceClock::time_point deadline);

// The user the process at the other end of `fd` runs as.
Result<uid_t> peer_uid(int fd);

// The address of the socket file at `path`; the caller has checked that it
// fits.
sockaddr_un socket_address(const std::string& path);

}  // namespace kesta::shell
