/*
 * Turns bytes into base64 text and back, three bytes to four characters at a time. Encoding
 * indexes one alphabet with six-bit values, and decoding uses an inverse table built from the same
 * alphabet at compile time. Decoding checks the length first, sets the padding aside, decodes the
 * data characters and last checks the bits that a padded group leaves over; a failure at any step
 * returns an error and no bytes.
 */
#include "scripting/base64.h"

#include <array>

namespace kesta::scripting::base64 {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t NOT_BASE64 = 0xFF;

constexpr std::array<uint8_t, 256> make_values() {
  std::array<uint8_t, 256> values{};
  values.fill(NOT_BASE64);
  for (size_t i = 0; i < ALPHABET.size(); ++i)
    values[static_cast<uint8_t>(ALPHABET[i])] = static_cast<uint8_t>(i);
  return values;
}

// Indexed by a character's byte value: 'A' gives 0 and '/' gives 63. Bytes outside the alphabet,
// '=' among them, give NOT_BASE64, which no six-bit value can equal.
constexpr std::array<uint8_t, 256> VALUES = make_values();

Error bad_character(size_t offset) {
  return Error{"a character that is not base64 at offset " + std::to_string(offset)};
}

}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
  // Written into place: images make texts of tens of megabytes.
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = ALPHABET[(group >> 18) & 63];
    *out++ = ALPHABET[(group >> 12) & 63];
    *out++ = ALPHABET[(group >> 6) & 63];
    *out++ = ALPHABET[group & 63];
  }
  // The text starts out as all '=', so the tail overwrites only the characters that carry data: 4
  // bytes make 8 characters, and the last two stay '='.
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    *out++ = ALPHABET[(group >> 18) & 63];
    *out++ = ALPHABET[(group >> 12) & 63];
    if (rest == 2) *out = ALPHABET[(group >> 6) & 63];
  }
  return text;
}

size_t decoded_size_bound(size_t text_length) { return text_length / 4 * 3; }

Result<std::vector<uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return Error{"the length is not a multiple of 4"};
  // Padding is one or two '=' at the very end, and only there.
  size_t padding = 0;
  // A text that is not empty has at least four characters by now, so looking at the last but one
  // stays in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t data_length = text.size() - padding;

  // "QQ==" has two data characters: 2 / 4 * 3 is 0, plus 3 - 2 for the padded group, so one byte.
  std::vector<uint8_t> bytes(data_length / 4 * 3 + (padding == 0 ? 0 : 3 - padding));
  uint8_t* out = bytes.data();
  uint32_t group = 0;
  for (size_t i = 0; i < data_length; ++i) {
    const uint8_t value = VALUES[static_cast<uint8_t>(text[i])];
    if (value == NOT_BASE64) {
      if (text[i] == '=') return Error{"padding before the end at offset " + std::to_string(i)};
      return bad_character(i);
    }
    group = (group << 6) | value;
    if (i % 4 == 3) {
      *out++ = static_cast<uint8_t>(group >> 16);
      *out++ = static_cast<uint8_t>(group >> 8);
      *out++ = static_cast<uint8_t>(group);
      group = 0;
    }
  }
  // The last group of two or three characters carries one or two bytes; the
  // bits left over must be zero, or two texts would mean the same bytes.
  if (padding == 2) {
    // Two characters carry 12 bits: the byte on top and four spare bits below. "QQ==" leaves 0x410
    // in `group`, which gives 0x41.
    if (group & 0x0F) return Error{"stray bits before the padding"};
    *out = static_cast<uint8_t>(group >> 4);
  } else if (padding == 1) {
    if (group & 0x03) return Error{"stray bits before the padding"};
    *out++ = static_cast<uint8_t>(group >> 10);
    *out = static_cast<uint8_t>(group >> 2);
  }
  return bytes;
}

}  // namespace kesta::scripting::base64
