#pragma once

// PNG files made by the tests themselves, with libpng, so that the decoders
// are checked on images whose every pixel the test knows.

#include <png.h>

#include <cstdint>
#include <vector>

#include "platform/image_decoder.h"

namespace kesta::test {

struct PngContent {
  uint32_t width = 0;
  uint32_t height = 0;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  // The rows as libpng takes them: packed, 16-bit samples big-endian.
  std::vector<uint8_t> rows;
  std::vector<png_color> palette;
  // Alpha of the first palette entries (tRNS).
  std::vector<uint8_t> palette_alpha;
  bool interlaced = false;
};

std::vector<uint8_t> write_png(const PngContent& content);

// A PNG with the RGBA pixels that a decoder must give for it.
struct KnownPng {
  const char* what;
  PngContent content;
  std::vector<uint8_t> rgba;
};

// Three by two RGBA pixels, one of each kind of alpha.
PngContent rgba_3x2();

// What every decoder must read exactly: RGBA with partial alpha, a palette
// with transparency and an interlaced image.
std::vector<KnownPng> pngs_every_decoder_reads();

// The PNG signature, a header chunk announcing width x height and the start
// of a data chunk that never comes: all that a decoder reads before it
// decides whether to decode.
std::vector<uint8_t> png_header_claiming(uint32_t width, uint32_t height);

// Checks, as test expectations, that `decode` keeps to its size limits: an
// image announced over them is refused from its header, and a whole, valid
// image over them is refused with the same words.
void expect_size_limits_kept(const platform::ImageDecoder& decode);

}  // namespace kesta::test
