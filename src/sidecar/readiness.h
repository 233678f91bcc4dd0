#pragma once

// Waits until the backend accepts TCP connections on 127.0.0.1, then points
// the main window at it and starts the sidecar channel; gives up with the
// failure page when the backend never listens in time. A listener that is
// not the backend's (see backend_listener.h) is waited out like no listener
// at all, and the window is never sent to it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/app.h"
#include "sidecar/backend_listener.h"

namespace kesta::sidecar {

using namespace std::chrono_literals;

// How long the backend may take to start listening, from the start of the wait.
inline constexpr std::chrono::milliseconds SERVER_START_TIMEOUT = 120s;
// The pause after a failed connection attempt.
inline constexpr std::chrono::milliseconds PROBE_INTERVAL = 200ms;

struct ReadinessTiming {
  std::chrono::milliseconds deadline = SERVER_START_TIMEOUT;
  std::chrono::milliseconds probe_interval = PROBE_INTERVAL;
};

using ChannelStarter = std::function<void(platform::AppHandle)>;

// "http://127.0.0.1:{port}"
std::string backend_url(uint16_t port);

// One blocking TCP connect to 127.0.0.1:`port`, closed at once.
bool probe_port(uint16_t port);

// Runs on its own thread until the backend listens or the deadline passes.
// Before each connection attempt, `check` (the real program's is
// backend_holds_port) says who holds the port: only the backend's listener
// is connected to; someone else's is logged once for each holder and
// waited out.
void wait_for_server(const platform::AppHandle& app, uint16_t port, const ChannelStarter& start_channel,
                     const ListenerCheck& check, const ReadinessTiming& timing = {});

}  // namespace kesta::sidecar
