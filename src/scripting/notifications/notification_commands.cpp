/*
 * Builds the table that ties notification operation names to handlers. A handler that takes
 * arguments has a reader turn the call's JSON into typed values, answers the reader's error
 * unchanged, and otherwise passes the values to the NotificationCenter and wraps its answer as
 * JSON. The handlers that work on the record capture the same pointer, so a notification shown
 * through one is found by the others, and the record lives at least as long as they do. The
 * permission and listener handlers answer fixed values and capture nothing.
 */
#include "scripting/notifications/notification_commands.h"

#include "scripting/notifications/notification_center.h"
#include "scripting/notifications/notification_requests.h"

namespace kesta::scripting {

namespace {

using Center = std::shared_ptr<NotificationCenter>;

// Starting from array() makes an empty record answer [] rather than null. The pointers lead into
// the center's own entries, so they are turned into JSON here, before anything can change the
// record.
nlohmann::json describe_all(const std::vector<const NotificationCenter::Entry*>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto* entry : entries) list.push_back(NotificationCenter::describe(*entry));
  return list;
}

}  // namespace

std::vector<std::pair<std::string, ScriptCommandHandler>> notification_commands(
    std::shared_ptr<NotificationFacility> desktop) {
  using State = NotificationCenter::State;
  Center center = NotificationCenter::create(std::move(desktop));
  return {
      {"notification:request_permission",
       [](App&, const ScriptCall&) -> Result<nlohmann::json> { return nlohmann::json("granted"); }},
      {"notification:is_permission_granted",
       [](App&, const ScriptCall&) -> Result<nlohmann::json> { return nlohmann::json(true); }},
      {"notification:notify",
       [center](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
         auto request = read_notification_request(call.args);
         if (!request) return request.error();
         std::vector<NotificationRequest> one;
         one.push_back(std::move(*request));
         auto ids = center->notify(app, call.window_label, std::move(one));
         if (!ids) return ids.error();
         // One request went in, so the center's list holds one identifier and the page gets the
         // bare number instead of a list.
         return nlohmann::json(ids->front());
       }},
      {"notification:notify_batch",
       [center](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
         // Every one is read before any is shown: a bad one shows none.
         auto requests = read_notification_batch(call.args);
         if (!requests) return requests.error();
         // An empty list passes the reader, so the center can be called here with no requests at
         // all.
         auto ids = center->notify(app, call.window_label, std::move(*requests));
         if (!ids) return ids.error();
         return nlohmann::json(*ids);
       }},
      {"notification:cancel",
       [center](App&, const ScriptCall& call) -> Result<nlohmann::json> {
         auto ids = read_notification_ids(call.args);
         if (!ids) return ids.error();
         // Nothing waits for a time here, so cancelling takes back whatever
         // is still on its way or on the screen.
         return nlohmann::json(center->withdraw(*ids, {State::pending, State::delivered}));
       }},
      {"notification:remove_delivered",
       [center](App&, const ScriptCall& call) -> Result<nlohmann::json> {
         auto ids = read_notification_ids(call.args);
         if (!ids) return ids.error();
         // A pending identifier is skipped and missing from the answer: with 4 delivered and 5
         // still pending, [4, 5] answers [4].
         return nlohmann::json(center->withdraw(*ids, {State::delivered}));
       }},
      {"notification:list_pending",
       [center](App&, const ScriptCall&) -> Result<nlohmann::json> {
         return describe_all(center->list(State::pending));
       }},
      {"notification:list_delivered",
       [center](App&, const ScriptCall&) -> Result<nlohmann::json> {
         return describe_all(center->list(State::delivered));
       }},
      {"notification:register_action_types",
       [center](App&, const ScriptCall& call) -> Result<nlohmann::json> {
         auto types = read_notification_action_types(call.args);
         if (!types) return types.error();
         // The reader has checked each type by itself; the limit on their number depends on those
         // already registered, so it is the center that refuses here.
         auto registered = center->register_action_types(std::move(*types));
         if (!registered) return registered.error();
         return nlohmann::json(nullptr);
       }},
      {"notification:register_listener",
       [](App&, const ScriptCall&) -> Result<nlohmann::json> {
         // Clicks and closes travel as page events, so that a listener dies
         // with its document like every other; this names them.
         return nlohmann::json{{"action", NOTIFICATION_ACTION_EVENT}, {"closed", NOTIFICATION_CLOSED_EVENT}};
       }},
  };
}

}  // namespace kesta::scripting
