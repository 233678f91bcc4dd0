#include "shell/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/output_lines.h"

namespace kesta::shell {

namespace {

// Opens the log file's name without following a link; `flags` add O_CREAT
// or O_EXCL. The file is then judged by its descriptor, not by the name.
Result<UniqueFd> open_no_follow(const std::string& path, int flags, size_t& size) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | flags, 0666));
  if (!fd) {
    if (errno == ELOOP) return Error{"the log file " + path + " is a symbolic link"};
    return Error{"cannot open the log file " + path + ": " + std::strerror(errno)};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return Error{"cannot inspect the log file " + path + ": " + std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return Error{"the log file " + path + " is not a regular file"};
  if (info.st_uid != ::geteuid()) return Error{"the log file " + path + " belongs to another user"};
  // A second name would be someone's way to have the shell write, and the
  // rotation empty, a file that lives elsewhere.
  if (info.st_nlink != 1) return Error{"the log file " + path + " has other names (hard links)"};
  size = static_cast<size_t>(info.st_size);
  return fd;
}

}  // namespace

Result<LogFile> LogFile::open(std::string path, size_t limit) {
  size_t size = 0;
  auto fd = open_no_follow(path, O_CREAT, size);
  if (!fd) return fd.error();
  LogFile file(std::move(path), limit, std::move(*fd), size);
  // A file that is already full is begun anew before anything is added, so
  // that the first record of this run does not land in an old, full file.
  if (size >= limit) {
    if (auto rotated = file.rotate(); !rotated) return rotated.error();
  }
  return file;
}

Result<void> LogFile::rotate() {
  m_fd.reset();
  // unlink removes the name itself, whatever it is; a link is never followed.
  if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) {
    return Error{"cannot rotate the log file " + m_path + ": " + std::strerror(errno)};
  }
  size_t size = 0;
  auto fd = open_no_follow(m_path, O_CREAT | O_EXCL, size);
  if (!fd) return fd.error();
  m_fd = std::move(*fd);
  m_size = size;
  return {};
}

Result<void> LogFile::append(std::string_view bytes) {
  if (!m_fd || (m_size > 0 && m_size + bytes.size() > m_limit)) {
    if (auto rotated = rotate(); !rotated) return rotated.error();
  }
  if (!write_all(m_fd.get(), bytes)) {
    return Error{"cannot write to the log file " + m_path + ": " + std::strerror(errno)};
  }
  m_size += bytes.size();
  // A record longer than the limit stands alone: the next one starts anew.
  return {};
}

}  // namespace kesta::shell
