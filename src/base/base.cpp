/*
 * Turns errno values into errors, closes owned descriptors and writes output lines; both print
 * functions go through write_line, which ends in write_all.
 */
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/output_lines.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace kesta {

Error errno_error(std::string_view what, int err) {
  std::string message(what);
  message += ": ";
  message += std::strerror(err);
  return Error{std::move(message)};
}

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    ::close(m_fd);
  }
  m_fd = fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than offered: after 3 of 10, the next round offers the other 7.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

static void write_line(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  // The result is dropped, so a line that cannot be written is lost without notice.
  write_all(fd, buffer);
}

void print_line(std::string_view line) { write_line(STDOUT_FILENO, line); }

void print_error_line(std::string_view line) { write_line(STDERR_FILENO, line); }

}  // namespace kesta
