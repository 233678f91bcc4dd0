/*
 * Feeds decode_png PNG bytes built in memory and compares either the size and RGBA pixels it
 * returns or the text of its error. Well-formed images come from a local table joined with the
 * samples shared between decoders, both written by test::write_png. Broken input is derived from
 * one good image by cutting it short or flipping bytes. The last two tests pass the decoder on as
 * a function, first to the shared size-limit check and then to the script-side image_from_encoded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/png_decoder.h"
#include "scripting/images/image.h"
#include "tests/scripting/images/test_png.h"

namespace kesta::platform::headless {
namespace {

using Bytes = std::vector<uint8_t>;

const ImageSizeLimits LIMITS = scripting::IMAGE_SIZE_LIMITS;

using DecodeCase = test::KnownPng;

// 8-bit values as 16-bit samples that scale back to them exactly.
Bytes sixteen_bit(std::initializer_list<uint8_t> values) {
  Bytes out;
  // Doubling a byte multiplies it by 257, so 0x12 becomes 0x1212. Dropping the low byte and
  // scaling by 255/65535 both lead back to 0x12, so the expected pixels hold for either way of
  // reduction.
  for (uint8_t value : values) out.insert(out.end(), {value, value});
  return out;
}

TEST(PngDecoder, EveryKindOfPngBecomesEightBitRgba) {
  // Packed samples start at the high bits: 0b01'10'00'00 holds the palette indexes 1, 2 and 0,
  // then two bits of padding. A 1-bit grey sample scales to 0 or 255.
  const DecodeCase cases[] = {
      {"1x1 RGBA", {1, 1, PNG_COLOR_TYPE_RGBA, 8, {10, 20, 30, 40}, {}, {}, false}, {10, 20, 30, 40}},
      {"RGB without alpha gets it opaque",
       {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, {}, {}, false},
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"2-bit palette, packed",
       {3,
        1,
        PNG_COLOR_TYPE_PALETTE,
        2,
        {0b01'10'00'00},
        {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
        {},
        false},
       {40, 50, 60, 255, 70, 80, 90, 255, 10, 20, 30, 255}},
      {"16-bit RGBA",
       {2, 1, PNG_COLOR_TYPE_RGBA, 16, sixteen_bit({255, 0, 128, 64, 1, 2, 3, 254}), {}, {}, false},
       {255, 0, 128, 64, 1, 2, 3, 254}},
      {"16-bit RGB",
       {1, 2, PNG_COLOR_TYPE_RGB, 16, sixteen_bit({0x12, 0x34, 0x56, 0xFF, 0x00, 0x80}), {}, {}, false},
       {0x12, 0x34, 0x56, 255, 0xFF, 0x00, 0x80, 255}},
      {"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 200}, {}, {}, false}, {0, 0, 0, 255, 200, 200, 200, 255}},
      {"grey with alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 99}, {}, {}, false}, {77, 77, 77, 99}},
      {"1-bit grey",
       {3, 1, PNG_COLOR_TYPE_GRAY, 1, {0b101'00000}, {}, {}, false},
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
  };
  std::vector<DecodeCase> all = test::pngs_every_decoder_reads();
  all.insert(all.end(), std::begin(cases), std::end(cases));
  for (const auto& c : all) {
    auto decoded = decode_png(test::write_png(c.content), LIMITS);
    // Must stay an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().message;
    EXPECT_EQ(decoded->width, c.content.width) << c.what;
    EXPECT_EQ(decoded->height, c.content.height) << c.what;
    EXPECT_EQ(decoded->rgba, c.rgba) << c.what;
  }
}

TEST(PngDecoder, RefusesTruncatedAndGarbageInput) {
  const Bytes good = test::write_png(test::rgba_3x2());
  Bytes bad_crc = good;
  // The signature takes 8 bytes, the chunk's length and type 4 each, so the big-endian width
  // starts at 16. Its lowest byte turns from 3 to 2 while the CRC still belongs to 3.
  bad_crc[16 + 3] ^= 0x01;  // the header chunk's width, under its CRC
  Bytes bad_data = good;
  // The data chunk's contents begin at 41: 33 bytes of signature and header chunk, then 8 of
  // length and type. The final 12 bytes are the end chunk and stay intact.
  for (size_t i = 41; i < good.size() - 12; ++i) bad_data[i] ^= 0x5A;  // the deflate stream
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"the signature only", Bytes(good.begin(), good.begin() + 8)},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 20)},
      {"cut inside the pixels", Bytes(good.begin(), good.begin() + good.size() / 2 + 10)},
      {"cut one byte short of the end", Bytes(good.begin(), good.end() - 1)},
      {"a damaged header", bad_crc},
      {"damaged pixel data", bad_data},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
      {"a GIF's start", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}},
      {"the signature and noise",
       [] {
         Bytes noise{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
         for (int i = 0; i < 200; ++i) noise.push_back(static_cast<uint8_t>(i * 37 + 11));
         return noise;
       }()},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png(c.bytes, LIMITS);
    ASSERT_FALSE(decoded) << c.what;
    const std::string& message = decoded.error().message;
    EXPECT_TRUE(message == "the image is not a PNG" ||
                message.starts_with("the PNG image could not be read: "))
        << c.what << ": " << message;
  }
  // The two indexes depend on the order of the table: 7 is the plain text, 4 the file that lacks
  // its last byte. Insert new cases after them or adjust the numbers.
  EXPECT_EQ(decode_png(cases[7].bytes, LIMITS).error().message, "the image is not a PNG");
  EXPECT_EQ(decode_png(cases[4].bytes, LIMITS).error().message,
            "the PNG image could not be read: the PNG data ends too early");
}

TEST(PngDecoder, RefusesAnImageOverTheLimitsFromItsHeader) { test::expect_size_limits_kept(decode_png); }

TEST(PngDecoder, MakesAnImageThroughTheScriptInterface) {
  auto image = scripting::image_from_encoded(test::write_png(test::rgba_3x2()), decode_png);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width(), 3u);
  EXPECT_EQ(image->height(), 2u);
  EXPECT_EQ(image->rgba(), test::rgba_3x2().rows);
}

}  // namespace
}  // namespace kesta::platform::headless
