#pragma once

// The lines the shell writes to the backend: compact JSON, members in
// ascending byte order of their keys, without the line terminator (the
// channel thread adds it).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kesta::channel {

// Always the same 20 bytes; it carries no sequence number or time.
inline constexpr std::string_view HEARTBEAT_LINE = R"({"type":"heartbeat"})";

// Writes `value` as compact JSON. Bytes of a string that are not UTF-8 are
// written as U+FFFD, so the result is always valid UTF-8. Fails only when
// memory runs out.
Result<std::string> to_compact_json(const nlohmann::json& value);

// {"name":...,"payload":...,"type":"event"}
Result<std::string> event_line(std::string_view name, nlohmann::json payload);

}  // namespace kesta::channel
