/*
 * Tests how an image is made, from raw RGBA pixels or from encoded data through a decoder passed
 * in as a function. Both ways end in the same checks: sides of at least 1, the side limit, the
 * pixel limit, then a byte count of width * height * 4. For encoded data the input's size is
 * checked before the decoder runs and its result afterwards. A fake decoder stands in for the
 * platform's, so that answers a real one should not give can be tried.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "scripting/images/image.h"

namespace kesta::scripting {
namespace {

// Fills the bytes with multiples of 7 cut to 8 bits, so neighbours differ and swapped or shifted
// pixels would be noticed. The pattern repeats after 256 bytes: byte 37 is 259 - 256 = 3.
std::vector<uint8_t> pixels_for(uint64_t width, uint64_t height) {
  std::vector<uint8_t> rgba(width * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  return rgba;
}

TEST(ImageFromRgba, KeepsTheSizeAndThePixels) {
  auto rgba = pixels_for(3, 2);
  auto image = image_from_rgba(rgba, 3, 2);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width(), 3u);
  EXPECT_EQ(image->height(), 2u);
  EXPECT_EQ(image->rgba(), rgba);
}

TEST(ImageFromRgba, TheLimitsAreInclusive) {
  struct Case {
    uint64_t width;
    uint64_t height;
    platform::ImageSizeLimits limits;
    bool allowed;
  };
  // At most 8 pixels a side and 20 in all. So 5x4 = 20 just fits and 7x3 = 21 does not, though
  // both its sides do; 9x1 has few pixels but too long a side.
  const platform::ImageSizeLimits small{8, 20};
  const Case cases[] = {
      {MAX_IMAGE_SIDE, 1, IMAGE_SIZE_LIMITS, true},
      {1, MAX_IMAGE_SIDE, IMAGE_SIZE_LIMITS, true},
      {MAX_IMAGE_SIDE + 1, 1, IMAGE_SIZE_LIMITS, false},
      {1, MAX_IMAGE_SIDE + 1, IMAGE_SIZE_LIMITS, false},
      {MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, IMAGE_SIZE_LIMITS, true},
      // The pixel limit on its own, where the sides allow more.
      {5, 4, small, true},
      {7, 3, small, false},
      {8, 2, small, true},
      {8, 3, small, false},
      {9, 1, small, false},
  };
  for (const auto& c : cases) {
    // The data has the right length for every case, so a refusal can come from the limits alone.
    auto image = image_from_rgba(pixels_for(c.width, c.height), c.width, c.height, c.limits);
    EXPECT_EQ(image.has_value(), c.allowed)
        << c.width << "x" << c.height << ": " << (image ? "" : image.error().message);
  }
}

TEST(ImageFromRgba, NamesWhatIsWrong) {
  struct Case {
    uint64_t width;
    uint64_t height;
    size_t bytes;
    platform::ImageSizeLimits limits;
    const char* error;
  };
  // 2^31 squared is 2^62 pixels, which 64 bits can hold, but four bytes for each make 2^64, which
  // wraps to 0.
  constexpr uint64_t huge = uint64_t{1} << 31;
  // Lifts the side limit above 2^31, so that the huge case gets past it and reaches the
  // multiplication.
  const platform::ImageSizeLimits unbounded{std::numeric_limits<uint32_t>::max(),
                                            std::numeric_limits<uint64_t>::max()};
  const Case cases[] = {
      {0, 2, 0, IMAGE_SIZE_LIMITS, "the image is 0x2 pixels; both sides must be at least 1"},
      {2, 0, 0, IMAGE_SIZE_LIMITS, "the image is 2x0 pixels; both sides must be at least 1"},
      {4097, 1, 4097 * 4, IMAGE_SIZE_LIMITS, "the image is 4097x1 pixels; neither side may exceed 4096"},
      {5, 5, 100, {8, 20}, "the image is 5x5 pixels; at most 20 pixels are allowed in all"},
      {3, 2, 23, IMAGE_SIZE_LIMITS, "the RGBA data holds 23 bytes; a 3x2 image needs 24"},
      {3, 2, 25, IMAGE_SIZE_LIMITS, "the RGBA data holds 25 bytes; a 3x2 image needs 24"},
      {1, 1, 3, IMAGE_SIZE_LIMITS, "the RGBA data holds 3 bytes; a 1x1 image needs 4"},
      {2, 2, 4, IMAGE_SIZE_LIMITS, "the RGBA data holds 4 bytes; a 2x2 image needs 16"},
      // A product that wraps to 0 bytes in 64 bits must not match empty data.
      {uint64_t{1} << 62, 4, 0, IMAGE_SIZE_LIMITS,
       "the image is 4611686018427387904x4 pixels; neither side may exceed 4096"},
      {huge, huge, 0, unbounded,
       "the image is 2147483648x2147483648 pixels; at most 18446744073709551615 pixels are allowed in all"},
  };
  for (const auto& c : cases) {
    // Cases that test a limit bring the matching number of bytes where that is practical: 5x5
    // comes with 100, so the pixel limit of 20 is the only rule broken.
    auto image = image_from_rgba(std::vector<uint8_t>(c.bytes), c.width, c.height, c.limits);
    ASSERT_FALSE(image) << c.width << "x" << c.height;
    EXPECT_EQ(image.error().message, c.error);
  }
}

// A decoder that gives a prepared answer and notes what it was asked.
struct FakeDecoder {
  explicit FakeDecoder(Result<platform::DecodedImage> prepared) : answer(std::move(prepared)) {}

  Result<platform::DecodedImage> answer;
  int calls = 0;
  platform::ImageSizeLimits limits_seen;

  platform::ImageDecoder decoder() {
    // The function keeps a pointer to this object, which must outlive it and stay in place. The
    // answer is returned as a copy, so a second call would get the same one.
    return [this](std::span<const uint8_t>, const platform::ImageSizeLimits& limits) {
      ++calls;
      limits_seen = limits;
      return answer;
    };
  }
};

TEST(ImageFromEncoded, TakesTheDecodersImageWithTheLimitsHandedOn) {
  FakeDecoder fake{platform::DecodedImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}};
  const std::vector<uint8_t> encoded{0x89, 'P', 'N', 'G'};
  auto image = image_from_encoded(encoded, fake.decoder(), {16, 100});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width(), 2u);
  EXPECT_EQ(image->height(), 1u);
  EXPECT_EQ(image->rgba(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Limits unlike the defaults, so that this fails if the caller's limits are dropped on the way
  // to the decoder.
  EXPECT_EQ(fake.limits_seen.max_side, 16u);
  EXPECT_EQ(fake.limits_seen.max_pixels, 100u);
}

TEST(ImageFromEncoded, RefusesWhatTheDecoderMustNotSeeOrShouldNotHaveGiven) {
  struct Case {
    const char* what;
    size_t encoded_bytes;
    Result<platform::DecodedImage> answer;
    int calls;
    const char* error;
  };
  // Where `calls` is 0 the decoder has a good image ready, so a missing check on the input would
  // show as a success. The last two answers ignore the limits or their own size, and must be
  // caught after decoding.
  const Case cases[] = {
      {"no data", 0, platform::DecodedImage{1, 1, {0, 0, 0, 0}}, 0, "the image data is empty"},
      {"one byte too many", MAX_ENCODED_IMAGE_BYTES + 1, platform::DecodedImage{1, 1, {0, 0, 0, 0}}, 0,
       "the image data holds 16777217 bytes; at most 16777216 are allowed"},
      {"the decoder's error", 10, Error{"the image is not a PNG"}, 1, "the image is not a PNG"},
      {"too big an image", 10, platform::DecodedImage{4097, 1, std::vector<uint8_t>(4097 * 4)}, 1,
       "the image is 4097x1 pixels; neither side may exceed 4096"},
      {"pixels that do not match the size", 10, platform::DecodedImage{2, 2, std::vector<uint8_t>(12)}, 1,
       "the RGBA data holds 12 bytes; a 2x2 image needs 16"},
  };
  for (const auto& c : cases) {
    FakeDecoder fake{c.answer};
    auto image = image_from_encoded(std::vector<uint8_t>(c.encoded_bytes, 0x89), fake.decoder());
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error().message, c.error) << c.what;
    EXPECT_EQ(fake.calls, c.calls) << c.what;
  }
  // Exactly 16777216 bytes still reach the decoder: together with the case of one byte more, this
  // fixes the limit as inclusive.
  FakeDecoder at_limit{platform::DecodedImage{1, 1, {9, 9, 9, 9}}};
  EXPECT_TRUE(image_from_encoded(std::vector<uint8_t>(MAX_ENCODED_IMAGE_BYTES, 0), at_limit.decoder()));
}

}  // namespace
}  // namespace kesta::scripting
