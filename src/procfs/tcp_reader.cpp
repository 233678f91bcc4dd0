/*
 * Reads whole /proc files into memory and joins the sockets parsed from the IPv4 and IPv6 tables,
 * IPv4 first.
 */
#include "procfs/tcp_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace kesta::procfs {

Result<std::string> read_proc_text(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{"cannot open " + path + ": " + std::strerror(errno)};
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return Error{"cannot read " + path + ": " + std::strerror(errno)};
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

Result<std::vector<TcpSocket>> read_tcp_sockets() {
  auto ipv4_text = read_proc_text("/proc/net/tcp");
  if (!ipv4_text) return ipv4_text.error();
  auto sockets = parse_tcp_table(*ipv4_text, IpVersion::v4);
  if (!sockets) return sockets.error();

  // Only ENOENT counts as a kernel without the table. Any other failure of access goes on to the
  // read below, which reports its own error.
  if (::access("/proc/net/tcp6", F_OK) != 0 && errno == ENOENT) return sockets;
  auto ipv6_text = read_proc_text("/proc/net/tcp6");
  if (!ipv6_text) return ipv6_text.error();
  auto ipv6 = parse_tcp_table(*ipv6_text, IpVersion::v6);
  if (!ipv6) return ipv6.error();
  sockets->insert(sockets->end(), ipv6->begin(), ipv6->end());
  return sockets;
}

}  // namespace kesta::procfs
