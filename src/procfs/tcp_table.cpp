/*
 * Parses the text of a TCP table line by line and picks the listeners that a loopback connection
 * can reach. parse_tcp_table checks the header, then has socket_of split a line into columns and
 * decode them; one line that fails ends the parse with its number. loopback_listeners filters
 * sockets by state, port and address, comparing address bytes in network order, the form that
 * endpoint_of restores.
 */
#include "procfs/tcp_table.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "procfs/numbers.h"

namespace kesta::procfs {

namespace {

// The columns of a socket line: "sl local_address rem_address st tx:rx
// tr:when retrnsmt uid timeout inode ...".
constexpr size_t SLOT = 0;
constexpr size_t LOCAL_ADDRESS = 1;
constexpr size_t REMOTE_ADDRESS = 2;
constexpr size_t STATE = 3;
constexpr size_t UID = 7;
constexpr size_t INODE = 9;
constexpr size_t MIN_COLUMNS = INODE + 1;

std::vector<std::string_view> columns_of(std::string_view line) {
  std::vector<std::string_view> columns;
  size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return columns;
    // The last column may have no blank after it: find_first_of then gives npos, which min turns
    // into the line's end.
    const size_t end = std::min(line.find_first_of(" \t", at), line.size());
    columns.push_back(line.substr(at, end - at));
    at = end;
  }
}

struct Endpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
};

// "ADDR:PORT" in hex. The kernel prints each 32-bit word of the address as
// the number it holds in memory, so copying the number back into memory
// restores the bytes in network order, whatever this machine's byte order.
// The port is printed as a plain number.
std::optional<Endpoint> endpoint_of(std::string_view text, IpVersion version) {
  const size_t address_digits = version == IpVersion::v4 ? 8 : 32;
  // The 5 is the colon and four port digits, so an IPv4 endpoint has 13 characters, such as
  // "0100007F:1F90". The size is tested first, which keeps the index in range.
  if (text.size() != address_digits + 5 || text[address_digits] != ':') return std::nullopt;
  Endpoint endpoint;
  for (size_t word = 0; word * 8 < address_digits; ++word) {
    const auto value = hex<uint32_t>(text.substr(word * 8, 8));
    if (!value) return std::nullopt;
    // On a little-endian machine 0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(endpoint.address.data() + word * 4, &*value, 4);
  }
  const auto port = hex<uint32_t>(text.substr(address_digits + 1));
  if (!port) return std::nullopt;
  // Four hex digits reach at most FFFF, so the cast loses nothing; 1F90 is 8080.
  endpoint.port = static_cast<uint16_t>(*port);
  return endpoint;
}

std::optional<TcpSocket> socket_of(std::string_view line, IpVersion version) {
  const auto columns = columns_of(line);
  if (columns.size() < MIN_COLUMNS) return std::nullopt;
  const std::string_view slot = columns[SLOT];
  if (slot.size() < 2 || slot.back() != ':' || !decimal<uint32_t>(slot.substr(0, slot.size() - 1))) {
    return std::nullopt;
  }
  const auto local = endpoint_of(columns[LOCAL_ADDRESS], version);
  // Exactly two digits, so the value fits the uint8_t it is cast to below.
  const auto state = columns[STATE].size() == 2 ? hex<uint32_t>(columns[STATE]) : std::nullopt;
  const auto uid = decimal<uint32_t>(columns[UID]);
  const auto inode = decimal<uint64_t>(columns[INODE]);
  // The remote address is decoded only to check the line; it is not kept.
  if (!local || !endpoint_of(columns[REMOTE_ADDRESS], version) || !state || !uid || !inode) {
    return std::nullopt;
  }
  TcpSocket socket;
  socket.version = version;
  socket.address = local->address;
  socket.port = local->port;
  socket.state = static_cast<uint8_t>(*state);
  socket.uid = *uid;
  socket.inode = *inode;
  return socket;
}

// Compares just the leading bytes given: four cover an IPv4 address, twelve the prefix of a mapped
// one. The list must not be longer than the 16 bytes of the address.
bool bytes_are(const TcpSocket& socket, std::initializer_list<uint8_t> bytes) {
  return std::equal(bytes.begin(), bytes.end(), socket.address.begin());
}

constexpr uint8_t IPV4_LOOPBACK[] = {127, 0, 0, 1};

bool is_mapped_ipv4(const TcpSocket& socket) {
  return bytes_are(socket, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff});
}

bool mapped_ipv4_is(const TcpSocket& socket, std::span<const uint8_t, 4> ipv4) {
  return is_mapped_ipv4(socket) && std::equal(ipv4.begin(), ipv4.end(), socket.address.begin() + 12);
}

}  // namespace

Result<std::vector<TcpSocket>> parse_tcp_table(std::string_view text, IpVersion version) {
  const std::string_view name = version == IpVersion::v4 ? "tcp" : "tcp6";
  std::vector<TcpSocket> sockets;
  bool header_seen = false;
  size_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline ends at the text's size; at then passes the size and the loop
    // stops.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Blank lines are counted too, so the number in an error matches the text.
    ++number;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (!header_seen) {
      const auto columns = columns_of(line);
      if (columns.front() != "sl") return Error{"the " + std::string(name) + " table has no header line"};
      header_seen = true;
      continue;
    }
    auto socket = socket_of(line, version);
    if (!socket) {
      return Error{"line " + std::to_string(number) + " of the " + std::string(name) +
                   " table cannot be read"};
    }
    sockets.push_back(*socket);
  }
  // Reached with empty or blank text. A header with no lines after it gives an empty list, not an
  // error.
  if (!header_seen) return Error{"the " + std::string(name) + " table has no header line"};
  return sockets;
}

bool reachable_from_loopback(const TcpSocket& socket, LoopbackTarget target) {
  constexpr uint8_t ANY_IPV4[] = {0, 0, 0, 0};
  if (socket.version == IpVersion::v4) {
    return bytes_are(socket, {127, 0, 0, 1}) || bytes_are(socket, {0, 0, 0, 0});
  }
  const bool ipv6_any =
      std::all_of(socket.address.begin(), socket.address.end(), [](uint8_t b) { return b == 0; });
  if (ipv6_any) return true;
  if (mapped_ipv4_is(socket, IPV4_LOOPBACK) || mapped_ipv4_is(socket, ANY_IPV4)) return true;
  return target == LoopbackTarget::ipv4_and_ipv6 &&
         bytes_are(socket, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
}

std::vector<TcpSocket> loopback_listeners(std::span<const TcpSocket> sockets, uint16_t port,
                                          LoopbackTarget target) {
  std::vector<TcpSocket> found;
  for (const TcpSocket& socket : sockets) {
    if (socket.listening() && socket.port == port && reachable_from_loopback(socket, target)) {
      found.push_back(socket);
    }
  }
  return found;
}

}  // namespace kesta::procfs
