#pragma once

// Reading bytes from a page's request: a base64 string (what btoa() gives)
// or a list of whole numbers from 0 to 255 (what Array.from() of a
// Uint8Array gives). Anything else is an error that names the argument.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kesta::scripting {

// At most `max_bytes`; a bigger argument is refused before it is decoded.
Result<std::vector<uint8_t>> read_bytes(const nlohmann::json& args, std::string_view name, size_t max_bytes);

}  // namespace kesta::scripting
