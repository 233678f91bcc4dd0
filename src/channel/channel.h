#pragma once

// The sidecar channel: a Unix-socket connection to the backend, kept alive
// with heartbeats and made again whenever it is lost.

#include <atomic>

#include "platform/app.h"

namespace kesta::channel {

// True from process start; cleared once, by kill_sidecar, when the
// application begins to quit. Nothing sets it again. Relaxed ordering is
// enough: it is a stop request that the channel loops look at every 100 ms.
extern std::atomic<bool> CHANNEL_RUNNING;

// Starts the channel thread (detached) and returns at once.
void start_channel(platform::AppHandle app);

}  // namespace kesta::channel
