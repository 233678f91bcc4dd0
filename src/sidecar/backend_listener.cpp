/*
 * Compares two readings of the system: the sockets that listen on the port, and the sockets that
 * the backend's process tree has open. The pid comes from the app state, and the comparison itself
 * reads nothing, so it can be run on made-up tables. When the socket table cannot be read, the
 * verdict is someone_else, so a failed reading passes neither for the backend nor for a free port.
 */
#include "sidecar/backend_listener.h"

#include <optional>

#include "procfs/listener_diag.h"
#include "procfs/process_sockets.h"
#include "state/app_state.h"

namespace kesta::sidecar {

ListenerVerdict judge_port_holder(std::span<const procfs::TcpSocket> sockets, uint16_t port,
                                  const std::set<uint64_t>& backend_sockets) {
  const auto listeners = procfs::loopback_listeners(sockets, port, procfs::LoopbackTarget::ipv4);
  if (listeners.empty()) return {};
  for (const auto& listener : listeners) {
    // One foreign listener decides it, even beside one of the backend's own, since a connection
    // might reach either.
    if (!backend_sockets.contains(listener.inode)) {
      return {PortHolder::someone_else, "a listener of user " + std::to_string(listener.uid)};
    }
  }
  return {PortHolder::backend, ""};
}

ListenerVerdict process_tree_holds_port(uint32_t pid, uint16_t port) {
  auto sockets = procfs::read_listening_sockets();
  if (!sockets) {
    return {PortHolder::someone_else,
            "a listener whose owner cannot be read (" + sockets.error().message + ")"};
  }
  // The process table is read only once something listens: the wait asks
  // five times a second while nothing does.
  if (procfs::loopback_listeners(*sockets, port, procfs::LoopbackTarget::ipv4).empty()) return {};
  const auto tree = procfs::process_tree(static_cast<int>(pid), procfs::read_process_parents());
  return judge_port_holder(*sockets, port, procfs::read_socket_inodes(tree));
}

ListenerVerdict backend_holds_port(platform::App& app, uint16_t port) {
  std::optional<uint32_t> pid;
  if (auto state = app.state<state::AppState>()) {
    auto guard = state->lock();
    // Only the pid is copied out, so the state's lock is released before the slower reading of
    // /proc.
    if (guard.sidecar()) pid = guard.sidecar()->pid;
  }
  if (pid) return process_tree_holds_port(*pid, port);
  // No backend runs: any listener is someone else's.
  auto sockets = procfs::read_listening_sockets();
  if (sockets && procfs::loopback_listeners(*sockets, port, procfs::LoopbackTarget::ipv4).empty()) return {};
  return {PortHolder::someone_else, "a listener, while no backend runs"};
}

}  // namespace kesta::sidecar
