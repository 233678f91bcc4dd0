/*
 * Decodes UTF-8 one sequence at a time. is_valid_utf8 and decode_utf8_lossy walk the bytes by the
 * length that read_utf8 reports, which is at least 1 even for bad bytes, so both walks end.
 */
#include "base/utf8.h"

#include <cstdint>

namespace kesta {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

Utf8Step read_utf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {true, 1, lead};
  size_t length = 0;
  // The allowed range of the second byte narrows for the leads that could
  // otherwise start an overlong form, a surrogate or a value past U+10FFFF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and anything above 0xF4 land here.
    return {false, 1, 0};
  }
  // Drops the lead's length bits: 0xE2 masked by 0x0F leaves 2, and E2 82 AC builds up to U+20AC.
  char32_t code_point = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return {false, k, 0};
    const uint8_t b = byte(k);
    // The offending byte stays unread: E2 41 gives length 1, and the next step reads 41 as "A".
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {false, k, 0};
    code_point = (code_point << 6) | (b & 0x3F);
  }
  return {true, length, code_point};
}

bool is_valid_utf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = read_utf8(bytes, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = read_utf8(bytes, at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      out.append(REPLACEMENT);
    }
    at += step.length;
  }
  return out;
}

}  // namespace kesta
