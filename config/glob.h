#pragma once

#include <string_view>

namespace kesta::config {

// Whether a text (a window label, a part of an address) matches a glob: '*' matches any run of characters,
// '?' exactly one; everything else matches itself, case-sensitively.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace kesta::config
