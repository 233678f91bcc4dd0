#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kesta::channel {

// Sends one event line to the backend over the current connection: best
// effort, never waits for the socket, callable from any thread. Dropped when
// no connection exists.
void send_channel_event(std::string_view name, nlohmann::json payload);

}  // namespace kesta::channel
