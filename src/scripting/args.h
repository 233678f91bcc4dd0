#pragma once

// Reading the arguments of a page's request. Every reader gives an error
// that names the argument when it is missing or of the wrong type, so that
// a bad request is an error answer and never a crash.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kesta::scripting::args {

// A string member; `optional` readers treat an absent or null member as
// absent and anything else of the wrong type as an error.
Result<std::string> string(const nlohmann::json& args, std::string_view name);
Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view name);

// A whole number from `min` to `max` (a JSON number with no fraction).
Result<int64_t> integer(const nlohmann::json& args, std::string_view name, int64_t min, int64_t max);
Result<std::optional<int64_t>> optional_integer(const nlohmann::json& args, std::string_view name,
                                                int64_t min, int64_t max);

// A positive identifier that the shell handed out earlier.
Result<uint64_t> identifier(const nlohmann::json& args, std::string_view name);

// An array whose every element is a string.
Result<std::vector<std::string>> string_list(const nlohmann::json& args, std::string_view name);

// Bytes: a base64 string (what btoa() gives) or a list of whole numbers
// from 0 to 255 (what Array.from() of a Uint8Array gives), at most
// `max_bytes`; a bigger argument is refused before it is decoded.
Result<std::vector<uint8_t>> bytes(const nlohmann::json& args, std::string_view name, size_t max_bytes);

Result<bool> boolean(const nlohmann::json& args, std::string_view name);
Result<std::optional<bool>> optional_boolean(const nlohmann::json& args, std::string_view name);

}  // namespace kesta::scripting::args
