#pragma once

// The sidecar channel: a Unix-socket connection to the backend, kept alive
// with heartbeats and made again whenever it is lost.
//
// One channel thread connects, writes every line of the connection's outgoing
// queue and reconnects; each connection has a heartbeat thread and a reader
// thread. All three are detached by design: the process ends them by ending.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace kesta::channel {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds HEARTBEAT_INTERVAL = 100ms;
inline constexpr std::chrono::milliseconds CONNECT_RETRY_DELAY = 100ms;

inline constexpr std::string_view CONNECTED_LINE = "Connected to sidecar channel";
inline constexpr std::string_view LOST_LINE = "Sidecar channel lost, reconnecting...";

// True from process start; cleared once, by kill_sidecar, when the
// application begins to quit. Nothing sets it again. Relaxed ordering is
// enough: it is a stop request that the channel loops look at every 100 ms.
extern std::atomic<bool> CHANNEL_RUNNING;

using CommandHandler = std::function<void(platform::App&, std::string_view, const nlohmann::json&)>;

// What the channel depends on, injected so that tests can run it quickly and
// watch it; the defaults are the real ones.
struct ChannelOptions {
  std::chrono::milliseconds heartbeat_interval = HEARTBEAT_INTERVAL;
  std::chrono::milliseconds connect_retry_delay = CONNECT_RETRY_DELAY;
  // Computed at the start of every connection cycle.
  std::function<std::string()> socket_path{};
  // Where the progress lines go: standard output by default.
  std::function<void(std::string_view)> print{};
  // The stop flag; CHANNEL_RUNNING when null.
  std::shared_ptr<const std::atomic<bool>> running{};
  // Called for every command message; handle_channel_command by default.
  CommandHandler on_command{};
  // Called on the channel thread as its very last action.
  std::function<void()> on_end{};
  // Starts the channel thread, detached. Throws std::system_error when no
  // thread can be created, as std::thread does; a std::thread by default.
  std::function<void(std::function<void()>)> start_thread{};
  // Called on the caller's thread, with what went wrong, when the channel
  // thread cannot be created. By default the failure is printed and the
  // process ends with a failure status; whoever owns the backend replaces it
  // so that the backend is stopped first.
  std::function<void(platform::App&, std::string_view)> on_start_failure{};
};

// Starts the channel thread (detached) and returns at once. When the thread
// cannot be created, `on_start_failure` decides what happens.
void start_channel(platform::AppHandle app);
void start_channel(platform::AppHandle app, ChannelOptions options);

}  // namespace kesta::channel
