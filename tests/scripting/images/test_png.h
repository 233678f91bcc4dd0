#pragma once

// PNG files made by the tests themselves, with libpng, so that the decoders
// are checked on images whose every pixel the test knows.

#include <png.h>

#include <cstdint>
#include <vector>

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

// The PNG signature, a header chunk announcing width x height and the start
// of a data chunk that never comes: all that a decoder reads before it
// decides whether to decode.
std::vector<uint8_t> png_header_claiming(uint32_t width, uint32_t height);

}  // namespace kesta::test
