#pragma once

// The listening TCP sockets from the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, as sock_diag(7) documents it): the same records as
// /proc/net/tcp and tcp6 give (address, port, owner, inode), for the
// listeners alone.
//
// Why both: reading /proc/net/tcp walks every bucket of the machine's
// connection hash, which took 5 ms a file on a machine with 23 GiB of
// memory, while a dump of the listeners walks the listening hash alone
// (0.1 ms for both families). The shell asks at every page request, so the
// dump comes first; /proc is what a kernel without socket diagnostics for
// TCP still has. Any thread.

#include <vector>

#include "base/result.h"
#include "procfs/tcp_table.h"

namespace kesta::procfs {

// Every listening TCP socket, IPv4 and IPv6, over netlink; fails when the
// kernel answers neither family's dump in full.
Result<std::vector<TcpSocket>> read_listeners_by_diag();

// Every listening TCP socket now: read_listeners_by_diag(), else the
// listening ones of read_tcp_sockets().
Result<std::vector<TcpSocket>> read_listening_sockets();

}  // namespace kesta::procfs
