/*
 * Tests a UTF-8 validator and a one-step decoder at the edges of the encoding: overlong forms,
 * surrogates, the last code point and sequences cut short. The validator judges a whole string,
 * while the decoder reads at an offset and reports how many bytes its step covers, valid or not.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace kesta {
namespace {

// --- validity ----------------------------------------------------------------

struct Utf8Case {
  const char* what;
  // A std::string, so that a NUL can stand inside; the first row passes the length 3 for that
  // reason.
  std::string bytes;
  bool valid;
};

class Utf8Validity : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, Classifies) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid) << GetParam().what;
}

// The rows sit on either side of each limit. ED 9F BF is U+D7FF and passes, while ED A0 80 would
// be U+D800, a surrogate. F4 90 80 80 would be U+110000. C0 AF carries only the bits of 2F, which
// fits in one byte, so it is overlong.
INSTANTIATE_TEST_SUITE_P(Utf8, Utf8Validity,
                         testing::Values(Utf8Case{"ASCII and NUL", std::string("a\0b", 3), true},
                                         Utf8Case{"two, three and four bytes", "é日\xF0\x9F\x98\x80", true},
                                         Utf8Case{"largest code point", "\xF4\x8F\xBF\xBF", true},
                                         Utf8Case{"last before surrogates", "\xED\x9F\xBF", true},
                                         Utf8Case{"lone continuation", "\x80", false},
                                         Utf8Case{"overlong two bytes", "\xC0\xAF", false},
                                         Utf8Case{"overlong three bytes", "\xE0\x80\xAF", false},
                                         Utf8Case{"overlong four bytes", "\xF0\x80\x80\xAF", false},
                                         Utf8Case{"surrogate", "\xED\xA0\x80", false},
                                         Utf8Case{"past U+10FFFF", "\xF4\x90\x80\x80", false},
                                         Utf8Case{"lead F5", "\xF5\x80\x80\x80", false},
                                         Utf8Case{"truncated at the end", "a\xE6\x97", false},
                                         Utf8Case{"bad continuation", "\xE6\x41\xA5", false},
                                         Utf8Case{"0xFF", "\xFF", false}));

TEST(Utf8, ValidityMatchesTheDecoder) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xf5\x80\x80\x80"));
}

// --- one step ----------------------------------------------------------------

TEST(ReadUtf8, GivesTheCodePointOrTheMaximalInvalidSubpart) {
  // For an invalid step, length tells a caller how far to move on. E2 82 z gives 2, leaving z to
  // be read next. ED A0 80 gives 1, because after ED the second byte may be at most 9F, so A0 is
  // not part of the step.
  const struct {
    std::string text;
    size_t at;
    Utf8Step step;
  } cases[] = {
      {"a", 0, {true, 1, U'a'}},
      {"x\xC3\xA9", 1, {true, 2, U'\u00E9'}},
      {"\xE6\x97\xA5", 0, {true, 3, U'\u65E5'}},
      {"\xF0\x9F\x98\x80", 0, {true, 4, U'\U0001F600'}},
      {"\xF4\x8F\xBF\xBF", 0, {true, 4, U'\U0010FFFF'}},
      // A lead and the continuations that could still have completed it.
      {"\xE2\x82", 0, {false, 2, 0}},
      {"\xE2\x82z", 0, {false, 2, 0}},
      {"\xF0\x9F\x98", 0, {false, 3, 0}},
      // The second byte already rules the sequence out.
      {"\xED\xA0\x80", 0, {false, 1, 0}},
      {"\xE0\x80\xAF", 0, {false, 1, 0}},
      {"\xC0\xAF", 0, {false, 1, 0}},
      {"\x80", 0, {false, 1, 0}},
  };
  for (const auto& c : cases) {
    const Utf8Step step = read_utf8(c.text, c.at);
    EXPECT_EQ(step.valid, c.step.valid) << c.text;
    EXPECT_EQ(step.length, c.step.length) << c.text;
    // An invalid step has no meaningful code point, so the 0 in those rows is not compared.
    if (c.step.valid) {
      EXPECT_EQ(step.code_point, c.step.code_point) << c.text;
    }
  }
}

}  // namespace
}  // namespace kesta
