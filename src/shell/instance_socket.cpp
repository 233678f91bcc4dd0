#include "shell/instance_socket.h"

#include <poll.h>

#include <cerrno>

namespace kesta::shell {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, InstanceClock::time_point deadline) {
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - InstanceClock::now()).count();
    if (left < 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Result<std::string> read_to_end(int fd, size_t limit, InstanceClock::time_point deadline) {
  std::string data;
  char buffer[4096];
  while (true) {
    if (!wait_ready(fd, POLLIN, deadline)) return Error{"the other side did not finish in time"};
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno_error("recv", errno);
    }
    if (n == 0) return data;
    if (data.size() + static_cast<size_t>(n) > limit) return Error{"the other side sent too much"};
    data.append(buffer, static_cast<size_t>(n));
  }
}

bool send_all(int fd, std::string_view data, InstanceClock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return errno_error("SO_PEERCRED", errno);
  }
  return credentials.uid;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

}  // namespace kesta::shell
