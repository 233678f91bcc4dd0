#pragma once

// Whether the listener that the readiness wait reaches on 127.0.0.1:PORT is
// the backend's.
//
// Another local user can listen on the chosen port before the backend does
// (DESKTOP_PORT names a fixed one), and the window would then show that
// user's page as the app. So the port counts as the backend's only when
// every listening socket that a connection to 127.0.0.1 at that port can
// reach (bound to 127.0.0.1 or 0.0.0.0, or in IPv6 to ::ffff:127.0.0.1 or
// ::) is held by the backend process the shell started or by a process
// below it.
//
// How the owner is found: the kernel's table of listening sockets gives
// each one's inode (the socket diagnostics over netlink, else
// /proc/net/tcp and /proc/net/tcp6: see procfs/listener_diag.h); the
// backend's process tree comes from the parent of every process in
// /proc/PID/stat; and a socket belongs to the tree when some process of it
// has a descriptor in /proc/PID/fd that links to "socket:[inode]". A
// descendant that left the tree (re-parented to init after its parent
// ended) no longer counts.

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "platform/app.h"
#include "procfs/tcp_table.h"

namespace kesta::sidecar {

enum class PortHolder { nobody, backend, someone_else };

struct ListenerVerdict {
  PortHolder holder = PortHolder::nobody;
  // For someone_else: who, as the log says it ("a listener of user 1").
  std::string who;
};

// Who holds 127.0.0.1:`port` for `app`'s backend. Any thread.
using ListenerCheck = std::function<ListenerVerdict(platform::App& app, uint16_t port)>;

// The listeners at `port` that a connection to 127.0.0.1 reaches, judged by
// the sockets that the backend's processes hold.
ListenerVerdict judge_port_holder(std::span<const procfs::TcpSocket> sockets, uint16_t port,
                                  const std::set<uint64_t>& backend_sockets);

// Reads /proc: whether the process `pid`, or one below it, holds the port.
ListenerVerdict process_tree_holds_port(uint32_t pid, uint16_t port);

// The real program's check: the backend is the process recorded in
// AppState at the moment of the check; without one, nobody's listener is
// the backend's.
ListenerVerdict backend_holds_port(platform::App& app, uint16_t port);

}  // namespace kesta::sidecar
