#pragma once

// Reads the network namespace's TCP tables from /proc (the thin half of
// tcp_table.h). Any thread; each call reads the files afresh, so the answer
// is the kernel's at that moment.

#include <string>
#include <vector>

#include "base/result.h"
#include "procfs/tcp_table.h"

namespace kesta::procfs {

// The whole text of a file of /proc. Such files report no size, so they are
// read until their end.
Result<std::string> read_proc_text(const std::string& path);

// Every socket of /proc/net/tcp and /proc/net/tcp6. A kernel without IPv6
// has no tcp6 table, which counts as no IPv6 sockets; any other failure to
// read or parse either table fails the whole.
Result<std::vector<TcpSocket>> read_tcp_sockets();

}  // namespace kesta::procfs
