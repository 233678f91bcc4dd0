/*
 * Converts a page colour to three display bytes in double precision, with encode run last on each
 * channel so that clamping and rounding happen once.
 */
#include "config/colour.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kesta::config {

namespace {

// The clamp comes first so the scaled result stays within 0 to 255 and the narrowing cast cannot
// wrap.
uint8_t encode(double linear) {
  const double c = std::clamp(linear, 0.0, 1.0);
  const double gamma = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(gamma * 255.0));
}

}  // namespace

Rgb8 oklch_to_srgb8(const pages::OklchColour& colour) {
  const double hue = colour.hue_degrees * std::numbers::pi / 180.0;
  const double a = colour.chroma * std::cos(hue);
  const double b = colour.chroma * std::sin(hue);
  const double l_ = colour.lightness + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = colour.lightness - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = colour.lightness - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_;
  const double m = m_ * m_ * m_;
  const double s = s_ * s_ * s_;
  // Each row's weights sum to 1, so zero chroma gives equal channels: lightness 0.5 cubes to 0.125
  // and encodes to 99, a grey.
  return Rgb8{encode(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
              encode(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
              encode(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

}  // namespace kesta::config
