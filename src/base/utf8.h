#pragma once

// The shell's one reading of UTF-8, for text that comes from outside it: the
// channel's lines, the backend's output and environment, the ids of menu
// items. Well-formed means no overlong forms, no surrogates, nothing above
// U+10FFFF and no truncated sequence. Pure logic; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace kesta {

struct Utf8Step {
  // Whether the bytes at the place read are one well-formed sequence.
  bool valid = false;
  // The sequence's length when valid; otherwise the length of the maximal
  // invalid subpart: a lead byte and the continuation bytes that could still
  // have completed it, or one byte that can start nothing.
  size_t length = 0;
  // The code point, when valid.
  char32_t code_point = 0;
};

// Reads the sequence that starts at `at`, which must lie inside `text`.
Utf8Step read_utf8(std::string_view text, size_t at);

bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes`, replacing each maximal invalid subpart by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kesta
