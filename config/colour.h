#pragma once

// Colours as the window toolkit takes them: 8-bit sRGB, converted from the
// OKLCH values in which the built-in pages are written, the way a browser
// paints them.

#include <cstdint>

#include "pages/builtin_pages.h"

namespace kesta::config {

struct Rgb8 {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb8&) const = default;
};

// OKLCH to OKLab to linear sRGB, clamped to the gamut, then the sRGB
// transfer curve, rounded to 8 bits.
Rgb8 oklch_to_srgb8(const pages::OklchColour& colour);

}  // namespace kesta::config
