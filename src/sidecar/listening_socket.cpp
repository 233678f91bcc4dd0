#include "sidecar/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sidecar/port.h"

namespace kesta::sidecar {

bool backend_takes_listening_socket(const std::filesystem::path& backend) {
  std::error_code error;
  auto marker = backend;
  marker += std::string(LISTEN_FDS_MARKER_SUFFIX);
  return std::filesystem::is_regular_file(marker, error);
}

Result<UniqueFd> listen_on_loopback(uint16_t port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return Error{std::string("socket: ") + std::strerror(errno)};
  // Lets a fixed port be bound again while connections of an earlier run
  // linger in TIME_WAIT. It never lets a second socket listen beside a
  // listening one (that would take SO_REUSEPORT, which is left off).
  int on = 1;
  (void)::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Error{"bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno)};
  }
  if (::listen(sock.get(), SOMAXCONN) != 0) return Error{std::string("listen: ") + std::strerror(errno)};
  return sock;
}

std::optional<uint16_t> bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return std::nullopt;
  const uint16_t port = ntohs(addr.sin_port);
  if (port == 0) return std::nullopt;
  return port;
}

std::optional<uint32_t> unaccepted_connections(int listener) {
  // For a listening socket the kernel reports its accept queue's length in
  // tcpi_unacked (and the queue's limit in tcpi_sacked).
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  if (info.tcpi_state != TCP_LISTEN) return std::nullopt;
  return info.tcpi_unacked;
}

Result<UniqueFd> queue_own_connection(int listener, uint16_t port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return Error{std::string("socket: ") + std::strerror(errno)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int rc;
  do {
    rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EISCONN) return Error{std::string("connect: ") + std::strerror(errno)};
  // The connect returns once the handshake's last packet is sent; on the
  // loopback the listener has queued the connection a moment later at most.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto waiting = unaccepted_connections(listener);
    if (!waiting) return Error{"the socket's queue cannot be read"};
    if (*waiting > 0) return sock;
    ::usleep(100);
  }
  return Error{"the connection never reached the socket's queue"};
}

ListeningPort pick_listening_port(const EnvLookup& env) {
  if (auto named = port_from_environment(env)) {
    auto listener = listen_on_loopback(*named);
    return {*named, listener ? std::move(*listener) : UniqueFd()};
  }
  for (uint16_t candidate : {uint16_t{0}, FALLBACK_PORT}) {
    auto listener = listen_on_loopback(candidate);
    if (!listener) continue;
    if (auto port = bound_port(listener->get())) return {*port, std::move(*listener)};
  }
  return {FALLBACK_PORT, UniqueFd()};
}

}  // namespace kesta::sidecar
