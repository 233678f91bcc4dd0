#pragma once

// An ImageDecoder that reads PNG only, with libpng and no toolkit, for the
// headless platform and for tests that check image handling without a
// display. Every PNG colour type and bit depth becomes 8-bit RGBA: palettes
// and greys are expanded, 16-bit samples scaled, an opaque alpha added where
// the image has none. Gamma is left as stored, as the GTK decoder leaves it.
// Any thread.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/image_decoder.h"

namespace kesta::platform::headless {

Result<DecodedImage> decode_png(std::span<const uint8_t> encoded, const ImageSizeLimits& limits);

}  // namespace kesta::platform::headless
