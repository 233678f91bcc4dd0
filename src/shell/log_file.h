#pragma once

// The log file itself: one file in the log folder, opened without following
// links, that never holds more than its limit. When a record would take a
// non-empty file past the limit, the file is unlinked (the name, never what a
// link names) and a new one is made under the same name with O_EXCL, so a
// link that someone put there meanwhile is refused rather than followed. A
// record longer than the limit is written alone into a fresh file.
//
// The folder must be the user's own and closed to others' writes (the log
// facility checks it before), so nobody else can put anything there; the
// checks here are what keep a link of the user's own, or one left from
// before the folder was theirs, from sending records elsewhere.
// Not thread-safe: the sink that owns it serialises the calls.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kesta::shell {

class LogFile {
 public:
  // Opens `path` for appending, creating it (mode 0666 less the umask). Fails
  // when it is a symbolic link, not a regular file, another user's, or has
  // other names (hard links). A file that already holds `limit` bytes or
  // more is begun anew.
  static Result<LogFile> open(std::string path, size_t limit);

  // Appends `bytes` in one write, rotating first as above.
  Result<void> append(std::string_view bytes);

  const std::string& path() const { return m_path; }

 private:
  LogFile(std::string path, size_t limit, UniqueFd fd, size_t size)
      : m_path(std::move(path)), m_limit(limit), m_fd(std::move(fd)), m_size(size) {}
  Result<void> rotate();

  std::string m_path;
  size_t m_limit;
  UniqueFd m_fd;
  size_t m_size;
};

}  // namespace kesta::shell
