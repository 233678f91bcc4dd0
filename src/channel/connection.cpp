#include "channel/connection.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kesta::channel {

Result<UniqueFd> connect_to_backend(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return Error{"socket path does not fit in a socket address"};
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return errno_error("socket", errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return errno_error("connect", errno);
  }
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return errno_error("SO_PEERCRED", errno);
  }
  if (peer.uid != ::geteuid()) return Error{"the channel's listener belongs to another user"};
  return fd;
}

Result<void> write_lines(int fd, const std::vector<std::string>& lines) {
  static constexpr char LINE_FEED = '\n';
  // Each line and its terminator are two pieces of one gathered write; a
  // batch is cut at the system's limit of pieces per call.
  std::vector<iovec> pieces;
  pieces.reserve(std::min<size_t>(lines.size() * 2, IOV_MAX));
  size_t next_line = 0;
  while (next_line < lines.size() || !pieces.empty()) {
    while (next_line < lines.size() && pieces.size() + 2 <= IOV_MAX) {
      const std::string& line = lines[next_line++];
      if (!line.empty()) pieces.push_back({const_cast<char*>(line.data()), line.size()});
      pieces.push_back({const_cast<char*>(&LINE_FEED), 1});
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    // MSG_NOSIGNAL: a closed peer is reported as EPIPE instead of SIGPIPE.
    ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_error("sendmsg", errno);
    }
    // Drop what left, keep the rest of a piece that left in part.
    auto remaining = static_cast<size_t>(written);
    size_t done = 0;
    while (done < pieces.size() && remaining >= pieces[done].iov_len) {
      remaining -= pieces[done].iov_len;
      ++done;
    }
    if (done < pieces.size() && remaining > 0) {
      pieces[done].iov_base = static_cast<char*>(pieces[done].iov_base) + remaining;
      pieces[done].iov_len -= remaining;
    }
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(done));
  }
  return {};
}

Result<UniqueFd> duplicate_fd(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return errno_error("dup", errno);
  return copy;
}

}  // namespace kesta::channel
