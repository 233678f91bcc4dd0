/*
 * Tests the readers that turn a page's JSON arguments into typed values, and the functions that
 * turn an image back into a JSON answer. A reader gives either its values or an error, and the
 * tests compare the error message word for word. The readers judge types, ranges and the number of
 * bytes; whether the bytes fit the width and height is left to image_from_rgba. The last test
 * joins both directions by feeding an answer's pixels back to the reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/base64.h"
#include "scripting/images/image.h"
#include "scripting/images/image_answers.h"
#include "scripting/images/image_args.h"

namespace kesta::scripting {
namespace {

using Json = nlohmann::json;

// The common ending of two messages: the quoted argument name is put before it, so the leading
// space belongs to the text.
constexpr char NOT_BYTES[] = " must be a base64 string or a list of whole numbers from 0 to 255";

TEST(ImageArgs, BytesComeAsBase64OrAsAListOfNumbers) {
  // Four bytes make one RGBA pixel, so the same data serves both readers. They include 0x00 and
  // 0xFF, the ends of the range a list may hold; in base64 they are "iVAA/w==".
  const std::vector<uint8_t> bytes{0x89, 0x50, 0x00, 0xFF};
  for (const Json& given : {Json(base64::encode(bytes)), Json(bytes)}) {
    auto from_bytes = read_image_from_bytes_args({{"bytes", given}});
    ASSERT_TRUE(from_bytes) << given.dump() << ": " << from_bytes.error().message;
    EXPECT_EQ(from_bytes->bytes, bytes) << given.dump();

    // The height is a JSON float on purpose: 1.0 is a whole number and must be read as 1, while
    // 1.5 is refused in the next test.
    auto from_rgba = read_image_from_rgba_args({{"rgba", given}, {"width", 1}, {"height", 1.0}});
    ASSERT_TRUE(from_rgba) << given.dump() << ": " << from_rgba.error().message;
    EXPECT_EQ(from_rgba->rgba, bytes);
    EXPECT_EQ(from_rgba->width, 1u);
    EXPECT_EQ(from_rgba->height, 1u);
  }
  // The readers check types only; an empty list is for the image to refuse.
  EXPECT_TRUE(read_image_from_bytes_args({{"bytes", Json::array()}}));
}

TEST(ImageArgs, RefuseMissingWrongAndOutOfRangeArguments) {
  using Reader = bool (*)(const Json&, std::string&);
  // The readers return different result types, so each is wrapped in a lambda of one common
  // signature. Returning a lambda without captures as Reader turns it into a plain function
  // pointer, which the table of cases can hold.
  auto reader = [](auto read) -> Reader { return read; };
  const Reader from_bytes = reader([](const Json& args, std::string& error) {
    auto read = read_image_from_bytes_args(args);
    if (!read) error = read.error().message;
    return read.has_value();
  });
  const Reader from_path = reader([](const Json& args, std::string& error) {
    auto read = read_image_from_path_args(args);
    if (!read) error = read.error().message;
    return read.has_value();
  });
  const Reader from_rgba = reader([](const Json& args, std::string& error) {
    auto read = read_image_from_rgba_args(args);
    if (!read) error = read.error().message;
    return read.has_value();
  });
  const Reader image_ref = reader([](const Json& args, std::string& error) {
    auto read = read_image_ref_args(args);
    if (!read) error = read.error().message;
    return read.has_value();
  });
  const std::string bytes_error = std::string("\"bytes\"") + NOT_BYTES;
  const std::string rgba_error = std::string("\"rgba\"") + NOT_BYTES;
  const std::string width_error = "\"width\" must be a whole number from 1 to 4096";
  // The upper bound is 2^53, up to which a double holds every whole number exactly; one more, 2^53
  // + 1, is among the refused cases.
  const std::string rid_error = "\"rid\" must be a whole number from 1 to 9007199254740992";
  // One valid pixel, so that in the cases using it the width or height is the one thing wrong.
  const Json pixel = Json::array({1, 2, 3, 4});
  struct Case {
    const char* operation;
    Reader read;
    Json args;
    std::string error;
  };
  // Each row breaks a single rule. "Zm9" has three characters and fails on length, while "Zm9*"
  // has four, passes that check and fails at offset 3. The path with a NUL is built with an
  // explicit length of 8, because a plain literal would end at the NUL and become "/a".
  const Case cases[] = {
      {"from_bytes", from_bytes, Json::object(), bytes_error},
      {"from_bytes", from_bytes, {{"bytes", nullptr}}, bytes_error},
      {"from_bytes", from_bytes, {{"bytes", 12}}, bytes_error},
      {"from_bytes", from_bytes, {{"bytes", {1, 256}}}, bytes_error},
      {"from_bytes",
       from_bytes,
       {{"bytes", "Zm9"}},
       "\"bytes\" is not valid base64: the length is not a multiple of 4"},
      {"from_bytes",
       from_bytes,
       {{"bytes", "Zm9*"}},
       "\"bytes\" is not valid base64: a character that is not base64 at offset 3"},
      {"from_path", from_path, Json::object(), "\"path\" must be a string"},
      {"from_path", from_path, {{"path", 1}}, "\"path\" must be a string"},
      {"from_path", from_path, {{"path", "icons/a.png"}}, "\"path\" must be an absolute path"},
      {"from_path", from_path, {{"path", ""}}, "\"path\" must be an absolute path"},
      {"from_path",
       from_path,
       {{"path", std::string("/a\0b.png", 8)}},
       "\"path\" must not hold a NUL character"},
      {"from_rgba", from_rgba, {{"width", 1}, {"height", 1}}, rgba_error},
      {"from_rgba",
       from_rgba,
       {{"rgba", "AAAA="}, {"width", 1}, {"height", 1}},
       "\"rgba\" is not valid base64: the length is not a multiple of 4"},
      {"from_rgba", from_rgba, {{"rgba", pixel}, {"height", 1}}, width_error},
      {"from_rgba", from_rgba, {{"rgba", pixel}, {"width", 0}, {"height", 1}}, width_error},
      {"from_rgba", from_rgba, {{"rgba", pixel}, {"width", 4097}, {"height", 1}}, width_error},
      {"from_rgba", from_rgba, {{"rgba", pixel}, {"width", -1}, {"height", 1}}, width_error},
      {"from_rgba", from_rgba, {{"rgba", pixel}, {"width", 1.5}, {"height", 1}}, width_error},
      {"from_rgba", from_rgba, {{"rgba", pixel}, {"width", "1"}, {"height", 1}}, width_error},
      {"from_rgba",
       from_rgba,
       {{"rgba", pixel}, {"width", 1}, {"height", 4097.0}},
       "\"height\" must be a whole number from 1 to 4096"},
      {"from_rgba",
       from_rgba,
       {{"rgba", pixel}, {"width", 1}, {"height", true}},
       "\"height\" must be a whole number from 1 to 4096"},
      {"rgba or size", image_ref, Json::object(), rid_error},
      {"rgba or size", image_ref, {{"rid", 0}}, rid_error},
      {"rgba or size", image_ref, {{"rid", -3}}, rid_error},
      {"rgba or size", image_ref, {{"rid", 9007199254740993u}}, rid_error},
      {"rgba or size", image_ref, {{"rid", 18446744073709551615u}}, rid_error},
      {"rgba or size", image_ref, {{"rid", 1e300}}, rid_error},
      {"rgba or size", image_ref, {{"rid", "1"}}, rid_error},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so that a message left by an earlier one cannot match.
    std::string error;
    EXPECT_FALSE(c.read(c.args, error)) << c.operation << " " << c.args.dump();
    EXPECT_EQ(error, c.error) << c.operation << " " << c.args.dump();
  }
}

TEST(ImageArgs, TheOtherArgumentsAreReadAsGiven) {
  auto path = read_image_from_path_args({{"path", "/usr/share/icons/a b.png"}});
  ASSERT_TRUE(path);
  EXPECT_EQ(path->path, "/usr/share/icons/a b.png");
  // The largest identifier allowed and a float with a whole value must both come through
  // unchanged: 42.0 is read as 42.
  for (const Json& rid : {Json(1), Json(9007199254740992u), Json(42.0)}) {
    auto ref = read_image_ref_args({{"rid", rid}});
    ASSERT_TRUE(ref) << rid.dump() << ": " << ref.error().message;
    EXPECT_EQ(ref->rid, rid.get<uint64_t>());
  }
  // Four zero bytes are far too few for 4096x4096 pixels, yet the reader accepts them, because it
  // does not compare the data with the size.
  auto widest = read_image_from_rgba_args({{"rgba", "AAAAAA=="}, {"width", 4096}, {"height", 4096}});
  ASSERT_TRUE(widest) << widest.error().message;
  EXPECT_EQ(widest->width, 4096u);
  EXPECT_EQ(widest->height, 4096u);
}

// `size` zero bytes in base64, made without encoding them.
std::string zeros_in_base64(size_t size) {
  // Every three zero bytes become "AAAA"; the tail covers the one or two left over. For 5 bytes
  // that is one group and "AAA=", together "AAAAAAA=".
  const char* tails[] = {"", "AA==", "AAA="};
  return std::string(size / 3 * 4, 'A') + tails[size % 3];
}

TEST(ImageArgs, TakeAsManyBytesAsAnImageMayHoldAndNoMore) {
  // Base64 for the sizes: a list of sixteen million numbers takes long to
  // build, and the limit is the same for both forms (args_bytes_test).
  struct Case {
    const char* name;
    size_t limit;
  };
  const Case cases[] = {{"bytes", MAX_ENCODED_IMAGE_BYTES}, {"rgba", MAX_IMAGE_PIXELS * 4}};
  for (const auto& c : cases) {
    // Gives the number of bytes read, or the reader's error. The one argument object serves both
    // readers: the bytes reader has to put up with a width and height it does not use.
    auto read = [&](size_t size) -> Result<size_t> {
      const Json args = {{c.name, zeros_in_base64(size)}, {"width", 1}, {"height", 1}};
      if (std::string_view(c.name) == "bytes") {
        auto got = read_image_from_bytes_args(args);
        if (!got) return got.error();
        return got->bytes.size();
      }
      auto got = read_image_from_rgba_args(args);
      if (!got) return got.error();
      return got->rgba.size();
    };
    auto at_limit = read(c.limit);
    ASSERT_TRUE(at_limit) << c.name << ": " << at_limit.error().message;
    EXPECT_EQ(*at_limit, c.limit);
    // One byte more need not make the text longer: 16777216 and 16777217 bytes both take 22369624
    // characters and differ in padding alone. The limit therefore has to count decoded bytes
    // exactly.
    auto over = read(c.limit + 1);
    ASSERT_FALSE(over) << c.name;
    EXPECT_EQ(over.error().message,
              "\"" + std::string(c.name) + "\" must hold at most " + std::to_string(c.limit) + " bytes");
  }
}

TEST(ImageAnswers, GiveTheSizeAndThePixelsInBase64) {
  // Six pixels of 24 bytes, which divide by three, so the expected text is 32 characters without
  // padding: 255, 0, 0 gives "/wAA" at its start and 10, 11, 12 gives "CgsM" at its end.
  const std::vector<uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 128, 0, 0,  255, 0,
                                  1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12};
  auto image = image_from_rgba(rgba, 3, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image_size_answer(*image), (Json{{"width", 3}, {"height", 2}}));
  const Json answer = image_rgba_answer(*image);
  // Three members and no more: together with the checks below, this fails if the answer gains a
  // field.
  EXPECT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer["width"], 3);
  EXPECT_EQ(answer["height"], 2);
  ASSERT_TRUE(answer["rgba"].is_string());
  EXPECT_EQ(answer["rgba"], "/wAA/wD/AIAAAP8AAQIDBAUGBwgJCgsM");
  // What a page gets back, it can give again.
  auto again = read_image_from_rgba_args({{"rgba", answer["rgba"]}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rgba, rgba);
}

}  // namespace
}  // namespace kesta::scripting
