#pragma once

// The TCP sockets of the network namespace as the kernel lists them in
// /proc/net/tcp and /proc/net/tcp6, read from that text, and which listeners
// a connection to the loopback can reach.
//
// Pure functions of the text they are given: the files are read elsewhere
// (tcp_reader.h), so that every line format can be tested without sockets.
// A table with a line that cannot be read is refused whole, since a skipped
// line could be the very listener a caller must not overlook.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesta::procfs {

enum class IpVersion { v4, v6 };

// The kernel's TCP_LISTEN, as the "st" column writes it (0A).
inline constexpr uint8_t LISTEN_STATE = 0x0A;

struct TcpSocket {
  IpVersion version = IpVersion::v4;
  // The local address in network byte order: 4 bytes for IPv4, 16 for IPv6.
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
  uint8_t state = 0;
  // The socket's owner: the effective user of the process that made it.
  uint32_t uid = 0;
  // What /proc/PID/fd/N links to as "socket:[inode]" in every process that
  // holds the socket.
  uint64_t inode = 0;

  bool listening() const { return state == LISTEN_STATE; }
};

// Reads the whole text of /proc/net/tcp (IpVersion::v4) or /proc/net/tcp6
// (IpVersion::v6): a header line, then one socket a line. Fails on a text
// without the header and on any line that is not a socket of that version.
Result<std::vector<TcpSocket>> parse_tcp_table(std::string_view text, IpVersion version);

// Which connections to the loopback matter to a caller: those to 127.0.0.1
// alone (a client that dials that address), or those to 127.0.0.1 and ::1
// ("localhost", which names both).
enum class LoopbackTarget { ipv4, ipv4_and_ipv6 };

// Whether a connection to `target` at the socket's port can reach it, were
// it listening: a socket bound to that address, its IPv4-mapped form
// (::ffff:127.0.0.1), or a wildcard (0.0.0.0, ::ffff:0.0.0.0, and :: which
// takes IPv4 too unless it is IPv6-only, a flag the tables do not show, so
// it is counted).
bool reachable_from_loopback(const TcpSocket& socket, LoopbackTarget target);

// The listening sockets at `port` that a connection to `target` can reach.
std::vector<TcpSocket> loopback_listeners(std::span<const TcpSocket> sockets, uint16_t port,
                                          LoopbackTarget target);

}  // namespace kesta::procfs
