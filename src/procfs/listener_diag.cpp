/*
 * Asks the kernel over one netlink socket for the TCP sockets in the listen state, first for IPv4
 * and then for IPv6, and turns the replies into TcpSocket records. Both dumps append to one list
 * and carry their own sequence number, by which replies are matched to their request. An error in
 * either dump drops the list, and read_listening_sockets then parses the /proc tables and keeps
 * the listening entries.
 */
#include "procfs/listener_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "procfs/tcp_reader.h"

namespace kesta::procfs {

namespace {

struct DumpRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

Result<void> dump_family(int fd, uint8_t family, uint32_t sequence, std::vector<TcpSocket>& sockets) {
  // Zeroed as a whole, so fields not set below, such as idiag_ext, ask for nothing extra.
  DumpRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // The field is a bit mask indexed by state: TCP_LISTEN is 10, so the mask is 0x400.
  message.request.idiag_states = 1u << TCP_LISTEN;
  // The zeroed nl_pid addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Error{std::string("cannot ask for the listeners: ") + std::strerror(errno)};
  }
  alignas(nlmsghdr) char buffer[32768];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("cannot read the listeners: ") + std::strerror(errno)};
    }
    if (got == 0) return Error{"the listeners' dump ended early"};
    auto length = static_cast<unsigned>(got);
    // One read may hold several messages and a dump may span several reads, so the outer loop ends
    // only at NLMSG_DONE or an error. NLMSG_NEXT also lowers length, which NLMSG_OK needs to stop
    // at the end of the data.
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_seq != sequence) continue;
      if (header->nlmsg_type == NLMSG_DONE) return {};
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // The message carries the errno negated.
        return Error{std::string("the kernel refused the listeners' dump: ") +
                     std::strerror(-failure->error)};
      }
      // A message too short for inet_diag_msg is skipped before its fields are read.
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      TcpSocket socket;
      socket.version = entry->idiag_family == AF_INET6 ? IpVersion::v6 : IpVersion::v4;
      // The address comes in network order, as the socket holds it.
      std::memcpy(socket.address.data(), entry->id.idiag_src, socket.version == IpVersion::v6 ? 16 : 4);
      socket.port = ntohs(entry->id.idiag_sport);
      socket.state = entry->idiag_state;
      socket.uid = entry->idiag_uid;
      socket.inode = entry->idiag_inode;
      sockets.push_back(socket);
    }
  }
}

}  // namespace

Result<std::vector<TcpSocket>> read_listeners_by_diag() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return Error{std::string("no socket diagnostics: ") + std::strerror(errno)};
  std::vector<TcpSocket> sockets;
  uint32_t sequence = 0;
  for (uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    if (auto dumped = dump_family(fd.get(), family, ++sequence, sockets); !dumped) return dumped.error();
  }
  return sockets;
}

Result<std::vector<TcpSocket>> read_listening_sockets() {
  // A dump that succeeds with no listeners is an answer too; only an error leads to the tables.
  if (auto listeners = read_listeners_by_diag()) return listeners;
  auto sockets = read_tcp_sockets();
  if (!sockets) return sockets.error();
  std::erase_if(*sockets, [](const TcpSocket& socket) { return !socket.listening(); });
  return sockets;
}

}  // namespace kesta::procfs
