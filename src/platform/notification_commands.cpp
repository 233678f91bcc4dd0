/*
 * Builds the table of notification commands that page scripts can call, pairing each name with its
 * handler. Handlers that show, withdraw, list or register things share one notification center,
 * which holds the state between calls. Each of them checks and converts the call's JSON arguments
 * first, passes the result to the center, and turns its answer back into JSON. Permission queries
 * and the listener command give fixed answers and never touch the center.
 */
#include "platform/notification_commands.h"

#include "platform/notification_center.h"
#include "platform/notification_requests.h"
#include "platform/script_args.h"

namespace kesta::platform {

namespace {

using Center = std::shared_ptr<NotificationCenter>;

// Starting from an explicit array makes an empty list come out as [] instead of null. The entries
// are only borrowed, so the pointers must stay valid until the loop has described them.
nlohmann::json describe_all(const std::vector<const NotificationCenter::Entry*>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto* entry : entries) list.push_back(NotificationCenter::describe(*entry));
  return list;
}

}  // namespace

std::vector<std::pair<std::string, ScriptCommandHandler>> notification_commands(
    std::shared_ptr<NotificationFacility> desktop) {
  using State = NotificationCenter::State;
  // Each handler below that captures the center copies this shared pointer, so the center lives as
  // long as any of those handlers does. Calling this function again makes a separate center, with
  // none of the first one's state.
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
         // The center takes a list, so a single request travels as a list of one.
         std::vector<NotificationRequest> one;
         one.push_back(std::move(*request));
         auto ids = center->notify(app, call.window_label, std::move(one));
         if (!ids) return ids.error();
         // Unlike the batch command, this answers with the bare identifier, not a list. Taking the
         // front relies on a successful notify returning at least one.
         return nlohmann::json(ids->front());
       }},
      {"notification:notify_batch",
       [center](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
         auto list = call.args.find("notifications");
         // find also gives end() when the arguments are not an object, so that case gets the same
         // error as a missing key.
         if (list == call.args.end() || !list->is_array()) {
           return Error{"\"notifications\" must be a list of notifications"};
         }
         // Every one is read before any is shown: a bad one shows none.
         std::vector<NotificationRequest> requests;
         for (size_t i = 0; i < list->size(); ++i) {
           auto request = read_notification_request((*list)[i]);
           // The index counts from zero: if the second of three requests is bad, the page sees
           // "notifications[1]: " and the reason, and the third is not read.
           if (!request) return Error{"notifications[" + std::to_string(i) + "]: " + request.error().message};
           requests.push_back(std::move(*request));
         }
         // An empty list passes the checks above and reaches the center as an empty batch.
         auto ids = center->notify(app, call.window_label, std::move(requests));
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
         // Names only the delivered state, where cancel names pending as well; that set is the
         // sole difference between the two commands.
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
         auto list = call.args.find("types");
         if (list == call.args.end() || !list->is_array())
           return Error{"\"types\" must be a list of action types"};
         // Types are collected before the center hears of any, so one malformed entry returns
         // early and leaves its registrations as they were.
         std::vector<NotificationActionType> types;
         for (size_t i = 0; i < list->size(); ++i) {
           auto type = read_notification_action_type((*list)[i]);
           if (!type) return Error{"types[" + std::to_string(i) + "]: " + type.error().message};
           types.push_back(std::move(*type));
         }
         auto registered = center->register_action_types(std::move(types));
         if (!registered) return registered.error();
         // Success has nothing to report, but a handler must still return a JSON value, so the
         // page gets null.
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

}  // namespace kesta::platform
