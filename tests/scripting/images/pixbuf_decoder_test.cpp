/*
 * Tests the decoder built on gdk-pixbuf, which turns PNG or JPEG data into tightly packed RGBA or
 * gives an error. PNGs are written by a test helper and must come back exactly; the JPEG is
 * written by gdk-pixbuf itself and may differ slightly. Cut or meaningless data must end in an
 * error, not in a partly filled image. The last test passes the decoder to image_from_encoded, as
 * a caller would.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/pixbuf_decoder.h"
#include "scripting/images/image.h"
#include "tests/scripting/images/test_png.h"

namespace kesta::platform::gtk {
namespace {

using Bytes = std::vector<uint8_t>;

const ImageSizeLimits LIMITS = scripting::IMAGE_SIZE_LIMITS;

TEST(PixbufDecoder, DecodesPngsExactlyAddingAlphaWhereThereIsNone) {
  const test::KnownPng cases[] = {
      // Five RGB pixels in a row: gdk-pixbuf pads each row of 15 bytes to
      // its rowstride of 16, which must not reach the image.
      {"RGB, padded rows",
       {5,
        2,
        PNG_COLOR_TYPE_RGB,
        8,
        {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
        {},
        {},
        false},
       {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255, 10, 11, 12, 255, 13, 14, 15, 255,
        16, 17, 18, 255, 19, 20, 21, 255, 22, 23, 24, 255, 25, 26, 27, 255, 28, 29, 30, 255}},
  };
  // The shared PNGs come together with the case above, which is kept here because it concerns
  // gdk-pixbuf's own row padding.
  std::vector<test::KnownPng> all = test::pngs_every_decoder_reads();
  all.insert(all.end(), std::begin(cases), std::end(cases));
  for (const auto& c : all) {
    auto decoded = decode_with_pixbuf(test::write_png(c.content), LIMITS);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().message;
    EXPECT_EQ(decoded->width, c.content.width) << c.what;
    EXPECT_EQ(decoded->height, c.content.height) << c.what;
    EXPECT_EQ(decoded->rgba, c.rgba) << c.what;
  }
}

// A 16x8 JPEG of one colour, written by gdk-pixbuf itself.
Bytes jpeg_of(uint8_t red, uint8_t green, uint8_t blue) {
  // gdk_pixbuf_new hands over a reference, which adopt takes without adding another. FALSE means
  // no alpha channel.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 8));
  // The colour is packed as red, green, blue, alpha from the top byte down: 200, 40, 90 becomes
  // 0xC8285A00. Alpha stays 0, as this pixbuf has none.
  gdk_pixbuf_fill(pixbuf.get(), (guint32{red} << 24) | (guint32{green} << 16) | (guint32{blue} << 8));
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorPtr error;
  // Options are pairs of strings ended by a null pointer. Quality 100 keeps the loss small enough
  // for the narrow tolerance in the test below.
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", error.out(), "quality", "100",
                                 nullptr)) {
    ADD_FAILURE() << "no JPEG: " << error.message();
    // Callers that look into the bytes have to check the size before they do; the recorded failure
    // alone does not stop them.
    return {};
  }
  // Owns the buffer from here on, so it is freed on return, after the bytes have been copied out.
  GCharPtr owned(buffer);
  const auto* bytes = reinterpret_cast<const uint8_t*>(owned.get());
  return Bytes(bytes, bytes + size);
}

TEST(PixbufDecoder, DecodesAJpegToOpaquePixelsOfItsColour) {
  const Bytes jpeg = jpeg_of(200, 40, 90);
  ASSERT_GT(jpeg.size(), 2u);
  ASSERT_EQ(jpeg[0], 0xFF);
  ASSERT_EQ(jpeg[1], 0xD8);
  auto decoded = decode_with_pixbuf(jpeg, LIMITS);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 16u);
  EXPECT_EQ(decoded->height, 8u);
  ASSERT_EQ(decoded->rgba.size(), 16u * 8u * 4u);
  // JPEG is lossy: a flat colour comes back within a few steps.
  const uint8_t expected[] = {200, 40, 90, 255};
  // `i % 4` picks the channel: byte 6 is the blue of the second pixel and is compared with 90.
  // Alpha falls under the same tolerance.
  for (size_t i = 0; i < decoded->rgba.size(); ++i) {
    EXPECT_LE(std::abs(int{decoded->rgba[i]} - int{expected[i % 4]}), 3) << "byte " << i;
  }
}

TEST(PixbufDecoder, RefusesAnImageAnnouncedOverTheLimits) {
  test::expect_size_limits_kept(decode_with_pixbuf);
}

TEST(PixbufDecoder, RefusesTruncatedAndGarbageInput) {
  const Bytes png = test::write_png(test::rgba_3x2());
  const Bytes jpeg = jpeg_of(10, 20, 30);
  // Rows that differ, so that the compressed data holds some of them only
  // when it is cut.
  test::PngContent tall_content{4, 64, PNG_COLOR_TYPE_RGB, 8, Bytes(4 * 64 * 3), {}, {}, false};
  // The square makes the steps between bytes change along the data, so it compresses poorly and
  // half of the file holds part of the rows.
  for (size_t i = 0; i < tall_content.rows.size(); ++i)
    tall_content.rows[i] = static_cast<uint8_t>(i * i * 31 + i / 5);
  const Bytes tall = test::write_png(tall_content);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The cuts fall at different depths: after the 8 signature bytes, within the pixel data, and
  // halfway through the tall image, where some rows could already be decoded but must not be
  // passed off as the whole.
  const Case cases[] = {
      {"nothing", {}},
      {"text", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
      {"a PNG's signature only", Bytes(png.begin(), png.begin() + 8)},
      {"a PNG cut inside its pixels", Bytes(png.begin(), png.begin() + png.size() / 2 + 10)},
      {"a tall PNG cut after its first rows", Bytes(tall.begin(), tall.begin() + tall.size() / 2)},
      {"a JPEG cut in half", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"a PNG's signature and noise",
       [] {
         Bytes noise{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
         // Computed rather than random, so each run tests the same bytes: 11, 48, 85 and so on,
         // cut to 8 bits.
         for (int i = 0; i < 200; ++i) noise.push_back(static_cast<uint8_t>(i * 37 + 11));
         return noise;
       }()},
  };
  for (const auto& c : cases) {
    auto decoded = decode_with_pixbuf(c.bytes, LIMITS);
    ASSERT_FALSE(decoded) << c.what;
    // The fixed prefix is compared and the rest left open, so this does not depend on the exact
    // reason given for each input.
    EXPECT_TRUE(decoded.error().message.starts_with("the image could not be decoded: "))
        << c.what << ": " << decoded.error().message;
  }
}

TEST(PixbufDecoder, MakesAnImageThroughTheScriptInterface) {
  // No limits are passed, so the defaults apply, and the decoder's result goes through the checks
  // made on any image.
  auto image = scripting::image_from_encoded(test::write_png(test::rgba_3x2()), decode_with_pixbuf);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width(), 3u);
  EXPECT_EQ(image->rgba(), test::rgba_3x2().rows);
}

}  // namespace
}  // namespace kesta::platform::gtk
