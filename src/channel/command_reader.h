#pragma once

// Reads one line from the backend as a command message. Anything that is not
// a command message is skipped without a trace, so the reader says only
// "a command, with this name and payload" or "nothing".

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kesta::channel {

// Arrays and objects may be nested this deep; one more level makes the line
// invalid. The parser has no limit of its own.
inline constexpr int MAX_NESTING_DEPTH = 127;

struct CommandMessage {
  std::string name;        // empty when missing or not a string
  nlohmann::json payload;  // null when missing
};

// One JSON text with optional blank, tab, CR or LF around it and nothing
// else; an object whose "type" is exactly the string "command". The last of
// duplicate members counts. Never throws.
std::optional<CommandMessage> read_command(std::string_view line) noexcept;

}  // namespace kesta::channel
