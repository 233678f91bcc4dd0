#pragma once

// The notification operations of the script interface, on the freedesktop
// notification server through the notification facility:
//
//   notification:request_permission    {} -> "granted"
//   notification:is_permission_granted {} -> true
//   notification:notify        {title, body?, action_type_id?, extra?} -> id
//   notification:notify_batch  {notifications: [notify's arguments, ...]} -> [id, ...]
//   notification:cancel           {ids: [id, ...]} -> the ids withdrawn (pending or delivered)
//   notification:remove_delivered {ids: [id, ...]} -> the ids withdrawn (delivered only)
//   notification:list_pending    {} -> [{id, title, body, action_type_id, extra}, ...]
//   notification:list_delivered  {} -> the same, for the delivered ones
//   notification:register_action_types {types: [{id, actions: [{id, title}, ...]}, ...]} -> null
//   notification:register_listener {} -> {action, closed}: the names of the
//       events that carry clicks and closes, for event:listen
//
// A "schedule" argument answers "scheduled notifications are not supported
// on this platform": the desktop has no scheduler. The desktop asks the user
// nothing before an application notifies, so permission is always granted.
// Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/notification.h"
#include "scripting/request.h"

namespace kesta::scripting {

using platform::NotificationFacility;

// The operations above, sharing one record of the pages' notifications,
// which takes `desktop`'s reports from now on.
std::vector<std::pair<std::string, ScriptCommandHandler>> notification_commands(
    std::shared_ptr<NotificationFacility> desktop);

}  // namespace kesta::scripting
