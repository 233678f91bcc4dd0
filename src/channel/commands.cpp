#include "channel/commands.h"

#include "base/json_member.h"
#include "channel/events.h"
#include "channel/tray.h"
#include "platform/notification.h"

namespace kesta::channel {

NotifyArguments notify_arguments(const nlohmann::json& payload) {
  return NotifyArguments{string_member(payload, "title").value_or(std::string(DEFAULT_NOTIFICATION_TITLE)),
                         string_member(payload, "body").value_or("")};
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
