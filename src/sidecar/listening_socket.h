#pragma once

// The backend's listening socket when the shell opens it itself and hands
// it down (descriptor 3, with LISTEN_FDS and LISTEN_PID): the port is then
// never free between the shell's choice and the backend's start, so no
// other process, of this user or another, can take it.
//
// Whether a backend takes its socket this way is declared by its bundle: a
// file named "desktop.listen-fds" beside `desktop`. A backend without it
// binds PORT itself, as it always has.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "sidecar/environment.h"

namespace kesta::sidecar {

// The file beside the backend that declares the handed-down socket.
inline constexpr std::string_view LISTEN_FDS_MARKER_SUFFIX = ".listen-fds";

// Whether the bundle declares that `backend` takes its listening socket
// from the shell: a regular file "<backend>.listen-fds" beside it.
bool backend_takes_listening_socket(const std::filesystem::path& backend);

// A TCP socket listening on 127.0.0.1:`port` (0: a port the kernel picks),
// close-on-exec, so that only the child it is handed to explicitly gets it.
Result<UniqueFd> listen_on_loopback(uint16_t port);

// The local port of a bound socket.
std::optional<uint16_t> bound_port(int fd);

// How many connections wait in a listening socket's queue, not yet accepted.
std::optional<uint32_t> unaccepted_connections(int listener);

// A connection of the shell's own to `listener` (listening on 127.0.0.1 at
// `port`), made before the backend starts and seen waiting in its queue:
// once the queue is empty again, the backend has accepted it. Fails when
// the queue is full or the connection never shows in it.
Result<UniqueFd> queue_own_connection(int listener, uint16_t port);

struct ListeningPort {
  uint16_t port = 0;
  // Empty when no socket could be opened: the backend is then told the port
  // alone and binds it itself.
  UniqueFd listener;
};

// The port, as pick_port chooses it, with the socket already listening on
// it: DESKTOP_PORT, then KESTA_PORT, else one the kernel assigns (kept
// open), else FALLBACK_PORT. A port named by the environment that cannot be
// opened (another process holds it) is passed on without a socket, so that
// the backend fails on it exactly as it would have without the hand-down.
ListeningPort pick_listening_port(const EnvLookup& env = process_env);

// What the readiness wait holds of a handed-down socket: the shell's copy
// of it, to read its queue, and the connection it watches.
struct HandedDownSocket {
  UniqueFd listener;
  UniqueFd queued;
};

}  // namespace kesta::sidecar
