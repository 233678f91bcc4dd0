#pragma once

// The readers of the notification operations' arguments. Pure logic: a
// wrong argument is an error answer, never a crash.

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "scripting/notifications/notification_center.h"

namespace kesta::scripting {

inline constexpr std::string_view NOTIFICATION_SCHEDULE_UNSUPPORTED =
    "scheduled notifications are not supported on this platform";

// A notification: notify's arguments, or one entry of notify_batch's list.
// A "schedule" other than null is refused: the desktop has no scheduler.
Result<NotificationRequest> read_notification_request(const nlohmann::json& args);

// The "ids" of cancel and remove_delivered.
Result<std::vector<uint64_t>> read_notification_ids(const nlohmann::json& args);

// One action type of register_action_types: a non-empty identifier and at
// most MAX_ACTIONS_PER_TYPE actions, each identifier once.
Result<NotificationActionType> read_notification_action_type(const nlohmann::json& type);

// The "notifications" of notify_batch, every one read before any is shown:
// a bad one answers "notifications[<index>]: ..." for the whole batch.
Result<std::vector<NotificationRequest>> read_notification_batch(const nlohmann::json& args);

// The "types" of register_action_types, in the same way ("types[<index>]: ...").
Result<std::vector<NotificationActionType>> read_notification_action_types(const nlohmann::json& args);

}  // namespace kesta::scripting
