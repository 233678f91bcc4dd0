#include "scripting/images/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "scripting/images/image.h"

namespace kesta::scripting {

namespace {

Error cannot_read(const std::string& path, int error) {
  return Error{"cannot read " + path + ": " + std::strerror(error)};
}

}  // namespace

Result<std::vector<uint8_t>> read_image_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer does not wait; the
  // flag is harmless on a regular file, which is all that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return cannot_read(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return cannot_read(path, errno);
  if (!S_ISREG(info.st_mode)) return Error{path + " is not a regular file"};

  const Error too_big{path + " holds more than " + std::to_string(MAX_ENCODED_IMAGE_BYTES) +
                      " bytes; at most that many are read"};
  if (static_cast<uint64_t>(info.st_size) > MAX_ENCODED_IMAGE_BYTES) return too_big;
  // One byte more than allowed tells a file that is too big from one that
  // fits, whatever size it claims.
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() > MAX_ENCODED_IMAGE_BYTES) return too_big;
      bytes.resize(std::min(bytes.size() * 2, MAX_ENCODED_IMAGE_BYTES + 1));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cannot_read(path, errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace kesta::scripting
