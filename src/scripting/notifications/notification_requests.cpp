/*
 * Turns the JSON arguments of the notification operations into typed values, or into an error
 * whose text can go back to the page. A reader checks the shape first, then the fields, and stops
 * at the first fault, so a caller gets a complete value or an error and no half-read one. The list
 * readers run the single readers through read_each, which adds the position of the bad element.
 * The record of notifications is not touched here.
 */
#include "scripting/notifications/notification_requests.h"

#include <set>
#include <string>

#include "scripting/args.h"

namespace kesta::scripting {

namespace {

// Every element of `list` read with `read_one`; the first that fails
// answers "<name>[<index>]: <its error>".
template <class T, class ReadOne>
Result<std::vector<T>> read_each(const nlohmann::json& list, const char* name, ReadOne read_one) {
  std::vector<T> read;
  for (size_t i = 0; i < list.size(); ++i) {
    Result<T> one = read_one(list[i]);
    // Positions count from 0 and prefixes add up: a number as the third action of the first type
    // answers "types[0]: actions[2]: an action must be an object". What was read before the fault
    // is dropped.
    if (!one) return Error{std::string(name) + "[" + std::to_string(i) + "]: " + one.error().message};
    read.push_back(std::move(*one));
  }
  return read;
}

}  // namespace

Result<NotificationRequest> read_notification_request(const nlohmann::json& args) {
  // Batch elements reach this reader unchecked and may be any JSON value, so the test must come
  // before the fields are looked up.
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
  // The name is taken as it stands; the registered types are not at hand here to check it against.
  request.action_type = std::move(*action_type);
  // A missing extra leaves the field null, the same as an explicit null.
  if (auto extra = args.find("extra"); extra != args.end()) request.extra = *extra;
  // The shell keeps what it shows until the desktop closes it: a thousand of
  // them must stay small.
  const size_t bytes = request.title.size() + request.body.size() +
                       (request.extra.is_null() ? 0 : request.extra.dump().size());
  // Sizes are bytes, not characters, and extra counts as its compact JSON text: a title of 10, a
  // body of 20 and {"a":1}, which is 7, make 37. A null extra adds nothing. Exactly 16384 still
  // passes.
  if (bytes > MAX_NOTIFICATION_BYTES) {
    return Error{"a notification's title, body and extra may hold at most " +
                 std::to_string(MAX_NOTIFICATION_BYTES) + " bytes in all"};
  }
  return request;
}

Result<std::vector<uint64_t>> read_notification_ids(const nlohmann::json& args) {
  const Error wrong{"\"ids\" must be a list of notification identifiers"};
  // On a value that is not an object, find gives end(), so that case gets the same answer as a
  // missing list.
  auto list = args.find("ids");
  if (list == args.end() || !list->is_array()) return wrong;
  std::vector<uint64_t> ids;
  for (const auto& element : *list) {
    // args::identifier reads a named member, so the bare element is wrapped in a small object
    // first. Its own error is replaced by the message for the whole list. Repeated identifiers are
    // kept as given.
    auto id = args::identifier(nlohmann::json{{"id", element}}, "id");
    if (!id) return wrong;
    ids.push_back(*id);
  }
  return ids;
}

namespace {

Result<NotificationAction> read_action(const nlohmann::json& action) {
  if (!action.is_object()) return Error{"an action must be an object"};
  auto id = args::string(action, "id");
  if (!id) return id.error();
  if (id->empty()) return Error{"an action's \"id\" must not be empty"};
  auto title = args::string(action, "title");
  if (!title) return title.error();
  return NotificationAction{std::move(*id), std::move(*title)};
}

}  // namespace

Result<NotificationActionType> read_notification_action_type(const nlohmann::json& type) {
  if (!type.is_object()) return Error{"an action type must be an object"};
  auto id = args::string(type, "id");
  if (!id) return id.error();
  if (id->empty()) return Error{"an action type's \"id\" must not be empty"};
  auto actions = type.find("actions");
  if (actions == type.end() || !actions->is_array()) return Error{"\"actions\" must be a list of actions"};
  // Checked before the loop, so an overlong list is refused without reading its actions.
  if (actions->size() > MAX_ACTIONS_PER_TYPE) {
    return Error{"an action type has at most " + std::to_string(MAX_ACTIONS_PER_TYPE) + " actions"};
  }
  NotificationActionType read{std::move(*id), {}};
  std::set<std::string> seen;
  // read_each sees one element at a time, while the check for repeats needs the identifiers before
  // it, hence a loop of its own.
  for (size_t i = 0; i < actions->size(); ++i) {
    auto action = read_action((*actions)[i]);
    if (!action) return Error{"actions[" + std::to_string(i) + "]: " + action.error().message};
    // The server reports a click by the action's identifier alone.
    if (!seen.insert(action->id).second) return Error{"the action \"" + action->id + "\" appears twice"};
    // The action may be moved only now: the set above took its own copy of the identifier.
    read.actions.push_back(std::move(*action));
  }
  return read;
}

Result<std::vector<NotificationRequest>> read_notification_batch(const nlohmann::json& args) {
  auto list = args.find("notifications");
  if (list == args.end() || !list->is_array())
    return Error{"\"notifications\" must be a list of notifications"};
  return read_each<NotificationRequest>(*list, "notifications", read_notification_request);
}

Result<std::vector<NotificationActionType>> read_notification_action_types(const nlohmann::json& args) {
  auto list = args.find("types");
  if (list == args.end() || !list->is_array()) return Error{"\"types\" must be a list of action types"};
  // Repeats are looked for among the actions of one type, not among the types: two types with one
  // identifier are both passed on.
  return read_each<NotificationActionType>(*list, "types", read_notification_action_type);
}

}  // namespace kesta::scripting
