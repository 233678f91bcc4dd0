#pragma once

// Waits until the backend accepts TCP connections on 127.0.0.1, then points
// the main window at it and starts the sidecar channel; gives up with the
// failure page when the backend never listens in time. A listener that is
// not the backend's (see backend_listener.h) is waited out like no listener
// at all, and the window is never sent to it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/app.h"
#include "sidecar/backend_exit.h"
#include "sidecar/backend_listener.h"
#include "sidecar/listening_socket.h"

namespace kesta::sidecar {

using namespace std::chrono_literals;

// How long the backend may take to start listening, from the start of the wait.
inline constexpr std::chrono::milliseconds SERVER_START_TIMEOUT = 120s;
// The pause after a failed connection attempt.
inline constexpr std::chrono::milliseconds PROBE_INTERVAL = 200ms;

// How often the handed-down socket's queue is looked at: a system call,
// cheap enough to make the navigation follow the backend's first accept
// closely.
inline constexpr std::chrono::milliseconds ACCEPT_POLL_INTERVAL = 2ms;

struct ReadinessTiming {
  std::chrono::milliseconds deadline = SERVER_START_TIMEOUT;
  std::chrono::milliseconds probe_interval = PROBE_INTERVAL;
  std::chrono::milliseconds accept_poll_interval = ACCEPT_POLL_INTERVAL;
};

using ChannelStarter = std::function<void(platform::AppHandle)>;

// What the wait knows of the backend it waits for.
struct WaitedBackend {
  // Told when the backend ends; null: the wait cannot tell, and a backend
  // that died is waited for until the deadline.
  std::shared_ptr<const BackendExit> exit;
  // The failure page to show on giving up (failure_page_url()).
  std::string failure_page_url;
  // The listening socket the shell opened and handed to the backend, with
  // a connection queued on it before the backend started; null when the
  // backend binds the port itself. The wait closes both when it ends: the
  // backend holds its own copy of the socket.
  std::shared_ptr<HandedDownSocket> handed_down;
};

// "http://127.0.0.1:{port}"
std::string backend_url(uint16_t port);

// One blocking TCP connect to 127.0.0.1:`port`, closed at once.
bool probe_port(uint16_t port);

// Runs on its own thread until the backend listens, the deadline passes or
// the backend ends. With a handed-down socket the backend is ready once it
// has accepted a connection of the wait's own, queued before it started:
// the socket listens from the start, so a connection alone would prove
// nothing, while an accept shows the backend's server running on it. No
// one else can hold that socket, so `check` is not asked. Without one, the
// port is probed every `probe_interval`. A backend that ended before it listened is given up at
// once: the give-up line, then the line that tells how it ended.
// Before each connection attempt, `check` (the real program's is
// backend_holds_port) says who holds the port: only the backend's listener
// is connected to; someone else's is logged once for each holder and
// waited out.
void wait_for_server(const platform::AppHandle& app, uint16_t port, const ChannelStarter& start_channel,
                     const ListenerCheck& check, const ReadinessTiming& timing = {},
                     const WaitedBackend& backend = {});

}  // namespace kesta::sidecar
