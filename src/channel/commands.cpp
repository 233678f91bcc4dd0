#include "channel/commands.h"

#include "channel/events.h"
#include "channel/tray.h"
#include "platform/notification.h"

namespace kesta::channel {

namespace {

std::string string_member(const nlohmann::json& object, const char* key, std::string_view fallback) {
  if (!object.is_object()) return std::string(fallback);
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::string(fallback);
  return member->get<std::string>();
}

}  // namespace

NotifyArguments notify_arguments(const nlohmann::json& payload) {
  return NotifyArguments{string_member(payload, "title", DEFAULT_NOTIFICATION_TITLE),
                         string_member(payload, "body", "")};
}

void handle_channel_command(platform::App& app, std::string_view name, const nlohmann::json& payload) {
  if (name == "notify") {
    auto arguments = notify_arguments(payload);
    // The facility hands the notification over in the background; its
    // result is not ours to report.
    if (auto notifications = app.facility<platform::NotificationFacility>(NOTIFICATION_FACILITY)) {
      notifications->show(std::move(arguments.title), std::move(arguments.body));
    }
    return;
  }
  if (name == "set_tray") {
    // The tray and its menu may only be built on the main thread. The task
    // owns its copies; when the loop has ended it is dropped without a trace.
    static_cast<void>(app.post_to_main([handle = app.handle(), copy = payload] { set_tray(*handle, copy); }));
    return;
  }
  std::string message(UNKNOWN_COMMAND_MESSAGE);
  message.append(name);
  send_channel_event("error", nlohmann::json{{"message", std::move(message)}});
}

}  // namespace kesta::channel
