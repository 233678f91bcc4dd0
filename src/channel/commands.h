#pragma once

// The desktop commands that the backend sends over the channel.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace kesta::channel {

inline constexpr std::string_view NOTIFICATION_FACILITY = "notification";
inline constexpr std::string_view DEFAULT_NOTIFICATION_TITLE = "Notification";
inline constexpr std::string_view UNKNOWN_COMMAND_MESSAGE = "Unknown desktop command: ";

struct NotifyArguments {
  std::string title;
  std::string body;
};

// "title" and "body" of a notify payload, each defaulted when missing or not
// a string; a payload that is not an object has neither.
NotifyArguments notify_arguments(const nlohmann::json& payload);

// Runs on the reader thread, one command at a time. "notify" shows the
// notification there and then; "set_tray" is posted to the main thread and
// not waited for; any other name, the empty one included, is answered with an
// "error" event. Never fails towards its caller.
void handle_channel_command(platform::App& app, std::string_view name, const nlohmann::json& payload);

}  // namespace kesta::channel
