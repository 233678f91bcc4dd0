#pragma once

// The logging facility's command for page scripts: "log:write" with
// {"level": "error" | "warn" | "info" | "debug" | "trace", "message": text}
// writes one record with the target "webview". The permission table grants
// it to no page, so in the shell as built every request for it is refused
// before this runs.

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/app.h"
#include "scripting/request.h"

namespace kesta::shell {

inline constexpr std::string_view PAGE_LOG_OPERATION = "log:write";
inline constexpr std::string_view PAGE_LOG_TARGET = "webview";

// Writes to the LogFacility registered as "log".
Result<nlohmann::json> write_page_log_record(platform::App& app, const scripting::ScriptCall& call);

}  // namespace kesta::shell
