#include "shell/page_log_command.h"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/log_facility.h"

namespace kesta::shell {

namespace {

constexpr std::array<std::pair<std::string_view, platform::LogLevel>, 5> LEVELS = {{
    {"error", platform::LogLevel::Error},
    {"warn", platform::LogLevel::Warn},
    {"info", platform::LogLevel::Info},
    {"debug", platform::LogLevel::Debug},
    {"trace", platform::LogLevel::Trace},
}};

}  // namespace

Result<nlohmann::json> write_page_log_record(platform::App& app, const scripting::ScriptCall& call) {
  auto message = call.args.find("message");
  if (message == call.args.end() || !message->is_string()) return Error{"\"message\" must be a string"};
  platform::LogLevel level = platform::LogLevel::Info;
  if (auto given = call.args.find("level"); given != call.args.end()) {
    const auto* name = given->get_ptr<const std::string*>();
    const auto* known = name ? std::find_if(LEVELS.begin(), LEVELS.end(),
                                            [&](const auto& entry) { return entry.first == *name; })
                             : LEVELS.end();
    if (known == LEVELS.end()) return Error{"\"level\" must be one of error, warn, info, debug, trace"};
    level = known->second;
  }
  auto log = app.facility<LogFacility>("log");
  if (!log) return Error{"the logging facility is not running"};
  log->write_record(PAGE_LOG_TARGET, level, message->get<std::string>());
  return nlohmann::json(nullptr);
}

}  // namespace kesta::shell
