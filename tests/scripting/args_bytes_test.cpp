/*
 * Checks how a byte argument is read from a request, as base64 text or as a list of numbers, under
 * a small size limit. One table holds what must be accepted with the exact bytes, the other what
 * must be refused with the exact message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/args.h"

namespace kesta::scripting {
namespace {

using Json = nlohmann::json;

// Six bytes fill eight base64 characters with no padding, so "AAECAwQF" sits exactly on the limit.
constexpr size_t LIMIT = 6;
const std::string NOT_BYTES = "\"data\" must be a base64 string or a list of whole numbers from 0 to 255";
// Repeats the number in LIMIT as text, so the two change together.
const std::string TOO_BIG = "\"data\" must hold at most 6 bytes";

TEST(ReadBytes, TakesBase64AndListsOfBytesUpToTheLimit) {
  struct Case {
    Json given;
    std::vector<uint8_t> bytes;
  };
  // Empty text and an empty list both succeed with no bytes. The 128u is stored as an unsigned
  // JSON number and its neighbours as signed ones, and both kinds must be read.
  const Case cases[] = {
      {"", {}},
      {Json::array(), {}},
      {"AP8=", {0x00, 0xFF}},
      {{0, 255, 128u}, {0x00, 0xFF, 0x80}},
      {"AAECAwQF", {0, 1, 2, 3, 4, 5}},
      {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    auto bytes = args::bytes({{"data", c.given}}, "data", LIMIT);
    ASSERT_TRUE(bytes) << c.given.dump() << ": " << bytes.error().message;
    EXPECT_EQ(*bytes, c.bytes) << c.given.dump();
  }
}

TEST(ReadBytes, RefusesAnythingElseNamingTheArgument) {
  struct Case {
    // The whole argument value, not just the data, so that a case can leave the key out or pass
    // something that is no object.
    Json args;
    std::string error;
  };
  // 2.0 is refused although it is whole, because JSON keeps it as a floating-point number. "AP9="
  // fails where "AP8=" passes: 9 stands for 61, binary 111101, and its last two bits belong to no
  // byte, while 8 stands for 60 and leaves them zero.
  const Case cases[] = {
      {Json::object(), NOT_BYTES},
      {Json::array({1, 2}), NOT_BYTES},
      {"AAAA", NOT_BYTES},
      {{{"other", "AAAA"}}, NOT_BYTES},
      {{{"data", nullptr}}, NOT_BYTES},
      {{{"data", 3}}, NOT_BYTES},
      {{{"data", true}}, NOT_BYTES},
      {{{"data", {{"a", 1}}}}, NOT_BYTES},
      {{{"data", {1, 256}}}, NOT_BYTES},
      {{{"data", {1, -1}}}, NOT_BYTES},
      {{{"data", {1, 2.0}}}, NOT_BYTES},
      {{{"data", {1, "2"}}}, NOT_BYTES},
      {{{"data", {1, nullptr}}}, NOT_BYTES},
      {{{"data", {{1}}}}, NOT_BYTES},
      {{{"data", "AP8"}}, "\"data\" is not valid base64: the length is not a multiple of 4"},
      {{{"data", "AP8*"}}, "\"data\" is not valid base64: a character that is not base64 at offset 3"},
      {{{"data", "AP9="}}, "\"data\" is not valid base64: stray bits before the padding"},
      // One over the limit, in each form and at each padding.
      {{{"data", {0, 1, 2, 3, 4, 5, 6}}}, TOO_BIG},
      {{{"data", "AAECAwQFBg=="}}, TOO_BIG},
      {{{"data", "AAECAwQFBgc="}}, TOO_BIG},
      {{{"data", "AAECAwQFBgcI"}}, TOO_BIG},
      // A long text is refused for its length, before it is decoded.
      {{{"data", std::string(1000, '*')}}, TOO_BIG},
  };
  for (const auto& c : cases) {
    auto bytes = args::bytes(c.args, "data", LIMIT);
    ASSERT_FALSE(bytes) << c.args.dump();
    EXPECT_EQ(bytes.error().message, c.error) << c.args.dump();
  }
}

}  // namespace
}  // namespace kesta::scripting
