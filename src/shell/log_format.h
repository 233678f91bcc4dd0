#pragma once

// How one log record is written: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message"
// in universal time, the level in capitals, one record per line.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include "platform/log_sink.h"

namespace kesta::shell {

spdlog::level::level_enum to_spdlog_level(platform::LogLevel level);

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(spdlog::level::level_enum level);

// A formatter that writes records in the shell's log line format.
std::unique_ptr<spdlog::formatter> make_record_formatter();

// The text as it may stand inside one record, whoever chose it (a page's
// address, the backend's output): line breaks and tabs become "\n", "\r"
// and "\t", a backslash "\\", other control characters and bytes that are
// not UTF-8 "\xNN", and the code points that could end a line or reorder
// it in a viewer (C1 controls, U+2028, U+2029, bidirectional controls)
// "\uNNNN". So a record never spans lines, and no text can fake one.
std::string escaped_for_record(std::string_view text);

}  // namespace kesta::shell
