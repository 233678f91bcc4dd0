/*
 * Feeds raw output lines to forwarded_text and compares the text that comes back, one table row
 * per test.
 */
#include <string>

#include <gtest/gtest.h>

#include "sidecar/output_forwarder.h"

namespace kesta::sidecar {
namespace {

struct TextCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class ForwardedTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ForwardedTextTest, DecodesAndDropsOneTerminator) {
  EXPECT_EQ(forwarded_text(GetParam().bytes), GetParam().text);
}

// U+FFFD, the replacement character, encoded in UTF-8; the rows put it where a broken sequence
// stood.
const std::string R = "\xEF\xBF\xBD";

// Only one terminator goes: "two cr\r\r\n" loses the last \r\n and keeps "two cr\r". A sequence
// that is valid but cut off, such as e2 82, gives one replacement. Where the first two bytes
// already rule the sequence out (c0 af, ed a0 80, f4 90 80 80), each byte gives its own: two,
// three and four. The literal in two_invalid_bytes is split because b is a hex digit and would be
// read as part of \xfe.
INSTANTIATE_TEST_SUITE_P(
    Table, ForwardedTextTest,
    testing::Values(TextCase{"lf", "plain\n", "plain"}, TextCase{"crlf", "windows\r\n", "windows"},
                    TextCase{"cr", "old mac\r", "old mac"}, TextCase{"no_terminator", "last", "last"},
                    TextCase{"only_one_terminator_removed", "two cr\r\r\n", "two cr\r"},
                    TextCase{"empty_line", "\n", ""}, TextCase{"inner_cr_kept", "a\rb\n", "a\rb"},
                    TextCase{"valid_multibyte", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n",
                             "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
                    TextCase{"two_invalid_bytes",
                             "a\xff\xfe"
                             "b\n",
                             "a" + R + R + "b"},
                    TextCase{"truncated_sequence_is_one", "x\xe2\x82y\n", "x" + R + "y"},
                    TextCase{"truncated_at_end", "x\xe2\x82\n", "x" + R},
                    TextCase{"overlong_is_two", "\xc0\xaf", R + R},
                    TextCase{"surrogate_is_three", "\xed\xa0\x80", R + R + R},
                    TextCase{"above_max_is_four", "\xf4\x90\x80\x80", R + R + R + R},
                    TextCase{"stray_continuation",
                             "\x80"
                             "ok",
                             R + "ok"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kesta::sidecar
