#pragma once

// The shell's own progress and error lines. Each line leaves in one write()
// so that lines from different threads never interleave, and none of them
// passes through the logging facility.

#include <string_view>

namespace kesta {

// Writes `line` and one line feed to standard output.
void print_line(std::string_view line);

// Writes `line` and one line feed to standard error.
void print_error_line(std::string_view line);

// Writes every byte of `data` to `fd`, retrying partial and interrupted
// writes. Returns false on the first other error.
bool write_all(int fd, std::string_view data);

}  // namespace kesta
