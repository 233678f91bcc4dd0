/*
 * Checks the socket and process readers against the running kernel instead of prepared text. The
 * tests open real listeners, then look each one up by its inode in what the readers return. A
 * listener has to be open before a table is read, and stays open through the checks because its
 * struct holds the descriptor. An inode of 0 marks a listener that could not be made, which lets
 * the IPv6 checks be passed over on machines without it. The last test starts a shell with a child
 * of its own to compare process trees and the sockets each process holds.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "procfs/listener_diag.h"
#include "procfs/process_sockets.h"
#include "procfs/tcp_reader.h"
#include "support/spawned_process.h"

namespace kesta::procfs {
namespace {

using namespace std::chrono_literals;

// A listening socket of this process on a port the kernel picks.
struct OwnListener {
  // Holding the descriptor keeps the socket listening, and so keeps it in the kernel's tables.
  UniqueFd fd;
  uint16_t port = 0;
  uint64_t inode = 0;
};

// The address must be in network byte order and match the family: 4 bytes are copied for AF_INET
// and 16 otherwise. When a call up to getsockname fails, the result has port 0 and inode 0.
OwnListener listen_on(int family, const void* address) {
  OwnListener listener;
  // Close-on-exec matters to the process tree test, which expects that the processes it starts do
  // not hold this socket.
  listener.fd = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.fd) return listener;
  // The zeroed storage leaves the port at 0, which asks bind for a free one. It is large enough
  // for either family, and getsockname later writes the chosen port into it.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, address, 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, address, 16);
    length = sizeof(sockaddr_in6);
  }
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listener.fd.get(), 4) != 0 ||
      ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return OwnListener{};
  }
  listener.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  // A socket's inode is what its descriptor's fstat shows.
  struct stat info {};
  if (::fstat(listener.fd.get(), &info) == 0) listener.inode = info.st_ino;
  return listener;
}

// The result points into the vector, so it is good only while that vector lives unchanged. Null
// means that no record has this inode.
const TcpSocket* find_inode(const std::vector<TcpSocket>& sockets, uint64_t inode) {
  auto found =
      std::find_if(sockets.begin(), sockets.end(), [&](const TcpSocket& s) { return s.inode == inode; });
  return found == sockets.end() ? nullptr : &*found;
}

TEST(KernelTables, ListThisProcesssListenersWithTheirAddressPortAndOwner) {
  const in_addr ipv4_loopback{htonl(INADDR_LOOPBACK)};
  OwnListener ipv4 = listen_on(AF_INET, &ipv4_loopback);
  ASSERT_NE(ipv4.inode, 0u);
  OwnListener ipv6 = listen_on(AF_INET6, &in6addr_loopback);
  OwnListener wildcard6 = listen_on(AF_INET6, &in6addr_any);

  // Read after all three sockets are open, so one snapshot covers them all.
  auto sockets = read_tcp_sockets();
  ASSERT_TRUE(sockets) << sockets.error().message;

  const TcpSocket* seen = find_inode(*sockets, ipv4.inode);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->version, IpVersion::v4);
  EXPECT_EQ(seen->port, ipv4.port);
  EXPECT_EQ(seen->uid, ::geteuid());
  EXPECT_TRUE(seen->listening());
  // An IPv4 address takes up the first four bytes of the address field.
  EXPECT_EQ(std::vector<uint8_t>(seen->address.begin(), seen->address.begin() + 4),
            (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(loopback_listeners(*sockets, ipv4.port, LoopbackTarget::ipv4).size(), 1u);

  // Machines without IPv6 have neither of these.
  if (ipv6.inode != 0) {
    const TcpSocket* seen6 = find_inode(*sockets, ipv6.inode);
    ASSERT_NE(seen6, nullptr);
    EXPECT_EQ(seen6->version, IpVersion::v6);
    EXPECT_EQ(seen6->port, ipv6.port);
    EXPECT_EQ(loopback_listeners(*sockets, ipv6.port, LoopbackTarget::ipv4).size(), 0u);
    EXPECT_EQ(loopback_listeners(*sockets, ipv6.port, LoopbackTarget::ipv4_and_ipv6).size(), 1u);
  }
  if (wildcard6.inode != 0) {
    EXPECT_EQ(loopback_listeners(*sockets, wildcard6.port, LoopbackTarget::ipv4).size(), 1u);
  }
}

// Both ways of asking the kernel give the same record of each listener.
TEST(KernelTables, SocketDiagnosticsAndProcAgreeOnEveryListener) {
  const in_addr ipv4_loopback{htonl(INADDR_LOOPBACK)};
  // All are opened before either reading, so a listener missing from one result is a difference
  // between the readers and not in timing.
  const OwnListener listeners[] = {listen_on(AF_INET, &ipv4_loopback), listen_on(AF_INET6, &in6addr_loopback),
                                   listen_on(AF_INET6, &in6addr_any)};
  auto by_diag = read_listeners_by_diag();
  ASSERT_TRUE(by_diag) << by_diag.error().message;
  auto by_proc = read_tcp_sockets();
  ASSERT_TRUE(by_proc) << by_proc.error().message;
  // The diagnostics reader returns listeners alone, while the other table can also hold
  // connections in other states.
  EXPECT_TRUE(
      std::all_of(by_diag->begin(), by_diag->end(), [](const TcpSocket& s) { return s.listening(); }));
  for (const auto& listener : listeners) {
    if (listener.inode == 0) continue;  // no IPv6 here
    const TcpSocket* diag = find_inode(*by_diag, listener.inode);
    const TcpSocket* proc = find_inode(*by_proc, listener.inode);
    ASSERT_NE(diag, nullptr) << listener.port;
    ASSERT_NE(proc, nullptr) << listener.port;
    EXPECT_EQ(diag->version, proc->version);
    EXPECT_EQ(diag->address, proc->address);
    EXPECT_EQ(diag->port, listener.port);
    EXPECT_EQ(diag->port, proc->port);
    EXPECT_EQ(diag->uid, proc->uid);
    EXPECT_EQ(diag->state, LISTEN_STATE);
  }
  auto listening = read_listening_sockets();
  ASSERT_TRUE(listening);
  EXPECT_NE(find_inode(*listening, listeners[0].inode), nullptr);
}

TEST(KernelTables, ProcessTreeAndSocketsFollowTheRealProcesses) {
  const in_addr ipv4_loopback{htonl(INADDR_LOOPBACK)};
  OwnListener mine = listen_on(AF_INET, &ipv4_loopback);
  ASSERT_NE(mine.inode, 0u);
  // A shell that starts a grandchild of this test and waits for it.
  test::SpawnedProcess child({"/bin/sh", "-c", "sleep 30 & wait"});
  ASSERT_GT(child.pid(), 0);

  std::vector<int> tree;
  // The shell needs a moment to start its child, so the tree is read every 20 ms for up to 5
  // seconds until both processes show.
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    tree = process_tree(child.pid(), read_process_parents());
    if (tree.size() >= 2) break;
    std::this_thread::sleep_for(20ms);
  }
  // Exactly the shell and its sleep. The shell's wait keeps it alive as the parent while the tree
  // is read.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree.front(), child.pid());
  // Starting from this test the sleep is two levels down, so finding it shows that the walk goes
  // beyond direct children.
  const auto from_here = process_tree(::getpid(), read_process_parents());
  EXPECT_TRUE(std::find(from_here.begin(), from_here.end(), tree[1]) != from_here.end());

  const int self = ::getpid();
  // Finding the inode here gives the next check its meaning: the socket is visible to the reader,
  // so its absence from the children is real.
  EXPECT_TRUE(read_socket_inodes(std::span(&self, 1)).contains(mine.inode));
  // The children were started with no socket: the listener is close-on-exec.
  EXPECT_FALSE(read_socket_inodes(tree).contains(mine.inode));
}

}  // namespace
}  // namespace kesta::procfs
