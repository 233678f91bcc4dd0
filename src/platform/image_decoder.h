#pragma once

// Turning an encoded image (PNG, JPEG, whatever the platform reads) into
// RGBA pixels. The script interface asks for this through an ImageDecoder
// that the platform hands it, so the interface needs no image library and
// its tests can run on the headless platform's PNG reader.
//
// No toolkit here: the GTK decoder and the headless one both implement it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kesta::platform {

// How big an image the caller takes. A decoder refuses an image whose header
// announces more, before it decodes (and allocates for) any pixel.
struct ImageSizeLimits {
  uint32_t max_side = 0;
  uint64_t max_pixels = 0;

  bool allow(uint64_t width, uint64_t height) const {
    // The side check comes first, so that the product cannot overflow.
    return width <= max_side && height <= max_side && width * height <= max_pixels;
  }
};

// The error for an image bigger than `limits`, the same from every decoder.
inline Error image_over_limits(uint64_t width, uint64_t height, const ImageSizeLimits& limits) {
  return Error{"the image is " + std::to_string(width) + "x" + std::to_string(height) + " pixels; at most " +
               std::to_string(limits.max_side) + " on a side and " + std::to_string(limits.max_pixels) +
               " in all are allowed"};
}

// 8-bit RGBA, not premultiplied, row by row from the top with no padding:
// `rgba` holds width * height * 4 bytes.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes one whole image. Garbage, truncated data or an image over the
// limits is an error with a message a page can be shown, never a crash.
using ImageDecoder =
    std::function<Result<DecodedImage>(std::span<const uint8_t> encoded, const ImageSizeLimits& limits)>;

}  // namespace kesta::platform
