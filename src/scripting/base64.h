#pragma once

// Base64 with the standard alphabet and padding, as pages' btoa() and
// atob() write and read it. Decoding is strict: a character outside the
// alphabet (whitespace included), a length that is not a multiple of four,
// misplaced padding or stray bits in the last group are errors, so a text has
// one meaning and a mistake in a page shows instead of decoding to something
// else.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesta::scripting::base64 {

std::string encode(std::span<const uint8_t> bytes);

Result<std::vector<uint8_t>> decode(std::string_view text);

// How many bytes `text` decodes to at most, to refuse a text that is too big
// before decoding it.
size_t decoded_size_bound(size_t text_length);

}  // namespace kesta::scripting::base64
