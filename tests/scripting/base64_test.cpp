/*
 * Pins down the base64 encoder and its strict decoder: known pairs in both directions, round trips
 * over all byte values, the exact error for each malformed text, and the size bound worked out
 * from the text's length alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/base64.h"

namespace kesta::scripting {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesAndDecodesTheKnownTexts) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // "f" is 01100110: its first six bits give 25, Z, and the remaining 10 filled up with zeros
  // gives 32, g, so two padding signs follow.
  const Case cases[] = {
      {{}, ""},
      {bytes_of("f"), "Zg=="},
      {bytes_of("fo"), "Zm8="},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg=="},
      {bytes_of("fooba"), "Zm9vYmE="},
      {bytes_of("foobar"), "Zm9vYmFy"},
      // Every character of the alphabet, the last two included.
      {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f, 0x41, 0x14, 0x93, 0x51,
        0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f, 0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a,
        0xab, 0xb2, 0xdb, 0xaf, 0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
      {{0xff, 0xfe, 0x00}, "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.bytes), c.text);
    auto decoded = base64::decode(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

TEST(Base64, EveryByteValueSurvivesTheRoundTripAtEveryLength) {
  std::vector<uint8_t> bytes;
  // Runs down from 255 to 0, so only the full length of 256 includes the zero byte.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(255 - i));
  // Divided by 3 these leave 2, 0 and 1, which covers one padding sign, none and two.
  for (size_t length : {254u, 255u, 256u}) {
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + length);
    auto decoded = base64::decode(base64::encode(prefix));
    ASSERT_TRUE(decoded) << length;
    EXPECT_EQ(*decoded, prefix) << length;
  }
}

TEST(Base64, RefusesEverythingButTheStrictForm) {
  struct Case {
    // A std::string rather than a C string, so the case with a NUL inside keeps all four of its
    // characters.
    std::string text;
    const char* error;
  };
  // The length is checked first: "Zm9v" with a newline is reported for its five characters, not
  // for the newline. Offsets count bytes from zero, and the URL-safe signs - and _ are refused. In
  // "Zh==" the h is 33, binary 100001, whose last four bits should be zero.
  const Case cases[] = {
      {"Zg", "the length is not a multiple of 4"},
      {"Zm9vY", "the length is not a multiple of 4"},
      {"Zm9v\n", "the length is not a multiple of 4"},
      {"Zm9 ", "a character that is not base64 at offset 3"},
      {"Zm-v", "a character that is not base64 at offset 2"},
      {"Zm_v", "a character that is not base64 at offset 2"},
      {std::string("Zm\0v", 4), "a character that is not base64 at offset 2"},
      {"Zm9v\xc3\xa9==", "a character that is not base64 at offset 4"},
      {"Z===", "padding before the end at offset 1"},
      {"====", "padding before the end at offset 0"},
      {"Zg==Zm9v", "padding before the end at offset 2"},
      {"Zm=v", "padding before the end at offset 2"},
      // "Zh==" and "Zm9=" carry bits that no byte holds.
      {"Zh==", "stray bits before the padding"},
      {"Zm9=", "stray bits before the padding"},
  };
  for (const auto& c : cases) {
    auto decoded = base64::decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message, c.error) << c.text;
  }
}

TEST(Base64, TheSizeBoundIsNeverBelowTheDecodedSize) {
  for (const char* text : {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy"}) {
    // "Zg==" and "Zm9v" are equally long but hold one byte and three. With the upper check below,
    // which allows two bytes of slack, a text of four characters must give exactly 3.
    EXPECT_GE(base64::decoded_size_bound(std::string_view(text).size()), base64::decode(text)->size())
        << text;
    EXPECT_LE(base64::decoded_size_bound(std::string_view(text).size()), base64::decode(text)->size() + 2)
        << text;
  }
}

}  // namespace
}  // namespace kesta::scripting
