#pragma once

// The socket operations of one connection to the backend.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kesta::channel {

// Connects to the backend listening at `path`: a close-on-exec Unix stream
// socket, accepted only when the listening process runs under our own
// effective user id. Every failure is an error and leaves no descriptor.
Result<UniqueFd> connect_to_backend(const std::string& path);

// Writes every line followed by one line feed, in order, repeating partial
// writes. A broken connection is an error, never SIGPIPE.
Result<void> write_lines(int fd, const std::vector<std::string>& lines);

// A duplicate of `fd` marked close-on-exec.
Result<UniqueFd> duplicate_fd(int fd);

}  // namespace kesta::channel
