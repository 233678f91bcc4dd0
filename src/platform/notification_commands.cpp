#include "platform/notification_commands.h"

#include <set>

#include "platform/notification_center.h"
#include "platform/script_args.h"

namespace kesta::platform {

namespace {

using Center = std::shared_ptr<NotificationCenter>;

Result<NotificationRequest> read_request(const nlohmann::json& args) {
  if (!args.is_object()) return Error{"a notification must be an object"};
  if (auto schedule = args.find("schedule"); schedule != args.end() && !schedule->is_null()) {
    return Error{std::string(NOTIFICATION_SCHEDULE_UNSUPPORTED)};
  }
  auto title = args::string(args, "title");
  if (!title) return title.error();
  auto body = args::optional_string(args, "body");
  if (!body) return body.error();
  auto action_type = args::optional_string(args, "action_type_id");
  if (!action_type) return action_type.error();
  NotificationRequest request;
  request.title = std::move(*title);
  request.body = body->value_or("");
  request.action_type = std::move(*action_type);
  if (auto extra = args.find("extra"); extra != args.end()) request.extra = *extra;
  return request;
}

Result<std::vector<uint64_t>> read_ids(const nlohmann::json& args) {
  const Error wrong{"\"ids\" must be a list of notification identifiers"};
  auto list = args.find("ids");
  if (list == args.end() || !list->is_array()) return wrong;
  std::vector<uint64_t> ids;
  for (const auto& element : *list) {
    auto id = args::identifier(nlohmann::json{{"id", element}}, "id");
    if (!id) return wrong;
    ids.push_back(*id);
  }
  return ids;
}

Result<NotificationAction> read_action(const nlohmann::json& action) {
  if (!action.is_object()) return Error{"an action must be an object"};
  auto id = args::string(action, "id");
  if (!id) return id.error();
  if (id->empty()) return Error{"an action's \"id\" must not be empty"};
  auto title = args::string(action, "title");
  if (!title) return title.error();
  return NotificationAction{std::move(*id), std::move(*title)};
}

Result<NotificationActionType> read_action_type(const nlohmann::json& type) {
  if (!type.is_object()) return Error{"an action type must be an object"};
  auto id = args::string(type, "id");
  if (!id) return id.error();
  if (id->empty()) return Error{"an action type's \"id\" must not be empty"};
  auto actions = type.find("actions");
  if (actions == type.end() || !actions->is_array()) return Error{"\"actions\" must be a list of actions"};
  if (actions->size() > MAX_ACTIONS_PER_TYPE) {
    return Error{"an action type has at most " + std::to_string(MAX_ACTIONS_PER_TYPE) + " actions"};
  }
  NotificationActionType read{std::move(*id), {}};
  std::set<std::string> seen;
  for (size_t i = 0; i < actions->size(); ++i) {
    auto action = read_action((*actions)[i]);
    if (!action) return Error{"actions[" + std::to_string(i) + "]: " + action.error().message};
    // The server reports a click by the action's identifier alone.
    if (!seen.insert(action->id).second) return Error{"the action \"" + action->id + "\" appears twice"};
    read.actions.push_back(std::move(*action));
  }
  return read;
}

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
         auto request = read_request(call.args);
         if (!request) return request.error();
         std::vector<NotificationRequest> one;
         one.push_back(std::move(*request));
         auto ids = center->notify(app, call.window_label, std::move(one));
         if (!ids) return ids.error();
         return nlohmann::json(ids->front());
       }},
      {"notification:notify_batch",
       [center](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
         auto list = call.args.find("notifications");
         if (list == call.args.end() || !list->is_array()) {
           return Error{"\"notifications\" must be a list of notifications"};
         }
         // Every one is read before any is shown: a bad one shows none.
         std::vector<NotificationRequest> requests;
         for (size_t i = 0; i < list->size(); ++i) {
           auto request = read_request((*list)[i]);
           if (!request) return Error{"notifications[" + std::to_string(i) + "]: " + request.error().message};
           requests.push_back(std::move(*request));
         }
         auto ids = center->notify(app, call.window_label, std::move(requests));
         if (!ids) return ids.error();
         return nlohmann::json(*ids);
       }},
      {"notification:cancel",
       [center](App&, const ScriptCall& call) -> Result<nlohmann::json> {
         auto ids = read_ids(call.args);
         if (!ids) return ids.error();
         // Nothing waits for a time here, so cancelling takes back whatever
         // is still on its way or on the screen.
         return nlohmann::json(center->withdraw(*ids, {State::pending, State::delivered}));
       }},
      {"notification:remove_delivered",
       [center](App&, const ScriptCall& call) -> Result<nlohmann::json> {
         auto ids = read_ids(call.args);
         if (!ids) return ids.error();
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
         std::vector<NotificationActionType> types;
         for (size_t i = 0; i < list->size(); ++i) {
           auto type = read_action_type((*list)[i]);
           if (!type) return Error{"types[" + std::to_string(i) + "]: " + type.error().message};
           types.push_back(std::move(*type));
         }
         auto registered = center->register_action_types(std::move(types));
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

}  // namespace kesta::platform
