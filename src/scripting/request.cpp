/*
 * Turns the text a page sends into a checked call, and keeps the handlers that can perform such
 * calls. Parsing refuses oversized, deeply nested or misshapen requests with an error, so later
 * steps can count on `args` being an object. Immediate and deferred handlers share one map, which
 * lets the caller run both in the same way.
 */
#include "scripting/request.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kesta::scripting {

Result<ScriptCall> parse_script_request(std::string_view body) {
  if (body.size() > MAX_SCRIPT_REQUEST_BYTES) return Error{"invalid request: it is too large"};
  // The parser takes a NUL byte for the end of its input and would ignore
  // whatever follows; JSON text never holds one unescaped.
  if (body.find('\0') != std::string_view::npos) return Error{"invalid request: it holds a NUL byte"};
  nlohmann::json parsed;
  try {
    // Refuse deep nesting while parsing, before a deep value is ever built.
    parsed = nlohmann::json::parse(body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      // The exception stops the parser at once; it is caught below and becomes the same error as
      // malformed JSON.
      if (depth > MAX_SCRIPT_REQUEST_DEPTH) throw std::length_error("nested too deeply");
      return true;
    });
  } catch (const std::exception&) {
    return Error{"invalid request: it is not a JSON text of acceptable size"};
  }
  if (!parsed.is_object()) return Error{"invalid request: it is not an object"};
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return Error{"invalid request: \"cmd\" is not a string"};
  ScriptCall call;
  call.operation = cmd->get<std::string>();
  // A null "args" is treated like an absent one: the call keeps its empty object.
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) return Error{"invalid request: \"args\" is not an object"};
    call.args = std::move(*args);
  }
  return call;
}

void ScriptCommands::add(std::string operation, ScriptCommandHandler handler) {
  add_deferred(std::move(operation),
               [handler = std::move(handler)](App& app, const ScriptCall& call, ScriptAnswer answer) {
                 answer(handler(app, call));
               });
}

void ScriptCommands::add_deferred(std::string operation, DeferredScriptCommandHandler handler) {
  // Adding a name a second time replaces the earlier handler.
  m_handlers[std::move(operation)] = std::move(handler);
}

// The pointer refers into the map, so it holds only until that entry is replaced or the map goes.
const DeferredScriptCommandHandler* ScriptCommands::find(std::string_view operation) const {
  auto it = m_handlers.find(operation);
  return it == m_handlers.end() ? nullptr : &it->second;
}

std::optional<std::string> requested_program(const ScriptCall& call) {
  auto it = call.args.find("program");
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> requested_arguments(const ScriptCall& call) {
  std::vector<std::string> arguments;
  auto it = call.args.find("args");
  if (it == call.args.end() || it->is_null()) return arguments;
  // Anything but a list counts as one argument, so even {} gives the single text "{}" and not an
  // empty result.
  if (!it->is_array()) return {it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  for (const auto& element : *it) {
    // Strings pass without JSON quotes, other values as their JSON text: ["a", 5] gives "a" and
    // "5". Invalid UTF-8 is replaced, where dump() would throw by default.
    arguments.push_back(element.is_string()
                            ? element.get<std::string>()
                            : element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return arguments;
}

}  // namespace kesta::scripting
