#pragma once

// An ImageDecoder on gdk-pixbuf: every format its loaders read (PNG, JPEG,
// GIF's first frame, ICO...). An image whose header announces more than the
// limits is refused before its pixels are decoded. gdk-pixbuf needs no
// display, so this runs, and is tested, without one. Any thread: each call
// has a loader of its own.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/image_decoder.h"

namespace kesta::platform::gtk {

Result<DecodedImage> decode_with_pixbuf(std::span<const uint8_t> encoded, const ImageSizeLimits& limits);

}  // namespace kesta::platform::gtk
