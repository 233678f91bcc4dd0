/*
 * Each source of a port answers with nothing when it has none, and pick_port takes the first
 * answer, ending in a constant, so it has a result even when sockets fail. Only the number is
 * returned; no socket stays open behind it.
 */
#include "sidecar/port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "base/unique_fd.h"
#include "base/utf8.h"

namespace kesta::sidecar {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // A variable that is set but empty gives an empty string, not nullopt; parse_port then refuses
  // it.
  return std::string(value);
}

std::optional<uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after every digit, so a long number cannot overflow: the largest value reached is
    // 65535 * 10 + 9 = 655359.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> free_loopback_port() {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  socklen_t length = sizeof addr;
  // The bind asked for port 0, so the number the kernel chose has to be read back from the socket.
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return std::nullopt;
  uint16_t port = ntohs(addr.sin_port);
  if (port == 0) return std::nullopt;
  // The socket closes here, before the backend starts, so it can bind the port.
  return port;
}

std::optional<uint16_t> port_from_environment(const EnvLookup& env) {
  for (const char* name : {"DESKTOP_PORT", "KESTA_PORT"}) {
    auto value = env(name);
    // An unusable first variable does not end the search; the second is still tried.
    if (!value || !is_valid_utf8(*value)) continue;
    if (auto port = parse_port(*value)) return *port;
  }
  return std::nullopt;
}

uint16_t pick_port(const EnvLookup& env) {
  if (auto port = port_from_environment(env)) return *port;
  if (auto port = free_loopback_port()) return *port;
  return FALLBACK_PORT;
}

}  // namespace kesta::sidecar
