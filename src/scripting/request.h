#pragma once

// Requests that page scripts send to the shell through the script interface.
//
// A request names one operation ("facility:operation", such as
// "window:is_fullscreen") and carries its arguments as a JSON object. Before
// anything is performed, the request is checked against the compiled-in
// permission table with the label of the window that shows the page and the
// page's current address; a request that the table does not allow is
// answered with an error and changes nothing.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/page_scripts.h"

namespace kesta::scripting {

using platform::App;

struct ScriptCall {
  std::string window_label;
  std::string page_url;
  // Names the document that sent the request, for as long as it lives: a
  // new document in the same window, even at the same address, has another
  // name. Empty when the platform has none to give.
  std::string document;
  std::string operation;
  nlohmann::json args = nlohmann::json::object();
};

// Performs one allowed operation; the value is what the page's promise
// resolves to. Main thread only.
using ScriptCommandHandler = std::function<Result<nlohmann::json>(App&, const ScriptCall&)>;

// Takes the answer of an operation that finishes later: call it once, on the
// main thread, with the value or the error. An answer for a document that
// has gone meanwhile reaches nobody.
using ScriptAnswer = std::function<void(Result<nlohmann::json>)>;
// Starts one allowed operation whose answer comes later, through `answer`;
// it may also answer at once. Main thread only.
using DeferredScriptCommandHandler = std::function<void(App&, const ScriptCall&, ScriptAnswer answer)>;

// The longest request body accepted from a page, and how deep its arguments
// may nest; anything bigger is refused before it is parsed further.
using platform::MAX_SCRIPT_REQUEST_BYTES;
inline constexpr int MAX_SCRIPT_REQUEST_DEPTH = 64;

// Reads a request body: a JSON object with the string member "cmd" and an
// optional object "args" (an empty object when absent).
Result<ScriptCall> parse_script_request(std::string_view body);

// The program that "process:run" asks for, when the arguments name one.
std::optional<std::string> requested_program(const ScriptCall& call);
// The arguments that "process:run" asks to pass: each element of "args" as
// text. Anything there that is not absent, null or an empty list counts as
// arguments, which the permission check refuses.
std::vector<std::string> requested_arguments(const ScriptCall& call);

// The operations a platform or facility can perform, by name; filled while
// the application is assembled, read-only afterwards.
class ScriptCommands {
 public:
  void add(std::string operation, ScriptCommandHandler handler);
  void add_deferred(std::string operation, DeferredScriptCommandHandler handler);
  // An operation that answers at once is kept in the deferred form, as a
  // handler that answers before it returns.
  const DeferredScriptCommandHandler* find(std::string_view operation) const;

 private:
  std::map<std::string, DeferredScriptCommandHandler, std::less<>> m_handlers;
};

}  // namespace kesta::scripting
