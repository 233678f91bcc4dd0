#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/script_requests.h"

// Answering a page's request needs the running application; reading one
// does not, so the request reader stays usable without it.

namespace kesta::platform {

namespace {

// The program that "process:run" asks for, when the arguments name one.
std::optional<std::string> requested_program(const ScriptCall& call) {
  auto it = call.args.find("program");
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The arguments that "process:run" asks to pass: each element of "args" as
// text. Anything there that is not an empty list counts as arguments.
std::vector<std::string> requested_arguments(const ScriptCall& call) {
  std::vector<std::string> arguments;
  auto it = call.args.find("args");
  if (it == call.args.end() || it->is_null()) return arguments;
  if (!it->is_array()) return {it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  for (const auto& element : *it) {
    arguments.push_back(element.is_string()
                            ? element.get<std::string>()
                            : element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return arguments;
}

}  // namespace

Result<std::string> answer_script_request(App& app, const config::PermissionTable* table,
                                          const ScriptCommands& registered, const ScriptCommands& builtin,
                                          std::string_view window_label, std::string_view page_url,
                                          std::string_view body, std::string_view document) {
  auto parsed = parse_script_request(body);
  if (!parsed) return parsed.error();
  ScriptCall& call = *parsed;
  call.window_label = std::string(window_label);
  call.page_url = std::string(page_url);
  call.document = std::string(document);

  // Without a table nothing is allowed.
  if (!table) return Error{"not allowed: " + call.operation};
  auto program = requested_program(call);
  auto arguments = requested_arguments(call);
  // Asked at this moment, and only of a page under the front-end address.
  auto users_own = [&app, &call] { return app.front_end_is_users_own(call.window_label, call.page_url); };
  config::AccessRequest request{
      call.operation, call.window_label,
      call.page_url,  program ? std::optional<std::string_view>(*program) : std::nullopt,
      arguments,      users_own};
  auto decision = config::check_access(*table, app.config(), request);
  if (!decision.allowed) return Error{"not allowed: " + call.operation};

  const ScriptCommandHandler* handler = registered.find(call.operation);
  if (!handler) handler = builtin.find(call.operation);
  if (!handler) return Error{call.operation + " is not available in this build"};
  try {
    auto value = (*handler)(app, call);
    if (!value) return value.error();
    return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error{call.operation + " failed: " + e.what()};
  }
}

}  // namespace kesta::platform
