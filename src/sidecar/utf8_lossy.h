#pragma once

// UTF-8 checks for text that comes from outside the shell.

#include <string>
#include <string_view>

namespace kesta::sidecar {

bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart (a lead
// byte and the continuation bytes that could still have completed it, or a
// lone byte that can start nothing) by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kesta::sidecar
