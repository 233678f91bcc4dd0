#pragma once

// An image that a page made, for menus, trays and windows: its size and its
// pixels as 8-bit RGBA, not premultiplied, row by row from the top with no
// padding. An Image always holds exactly width * height * 4 bytes within the
// limits below; the functions here are the only way to make one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/image_decoder.h"

namespace kesta::scripting {

// Icons and window images are far smaller; the limits are there so that a
// page cannot make the shell hold or decode an image of unbounded size. At
// most 4096 pixels on a side, as the biggest icon sizes desktops draw are
// well below that.
inline constexpr uint32_t MAX_IMAGE_SIDE = 4096;
// At most 16,777,216 pixels (64 MiB of RGBA) in all. With today's side limit
// this is every square image it allows; it is a limit of its own so that a
// longer side, should one be needed, does not raise the memory a page can
// claim.
inline constexpr uint64_t MAX_IMAGE_PIXELS = 16'777'216;
// At most 16 MiB of encoded input: far more than any icon takes, and small
// enough to read in one piece.
inline constexpr size_t MAX_ENCODED_IMAGE_BYTES = 16 * 1024 * 1024;

inline constexpr platform::ImageSizeLimits IMAGE_SIZE_LIMITS{MAX_IMAGE_SIDE, MAX_IMAGE_PIXELS};

class Image;

// An image from its RGBA bytes: both sides at least 1 and within `limits`,
// and exactly width * height * 4 bytes. Sides are taken wide so that an
// overflowing product is refused rather than wrapped.
Result<Image> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height,
                              const platform::ImageSizeLimits& limits = IMAGE_SIZE_LIMITS);

// An image from encoded data (PNG, JPEG...): at most MAX_ENCODED_IMAGE_BYTES,
// decoded by `decoder`, whose result is checked like image_from_rgba's input.
Result<Image> image_from_encoded(std::span<const uint8_t> encoded, const platform::ImageDecoder& decoder,
                                 const platform::ImageSizeLimits& limits = IMAGE_SIZE_LIMITS);

class Image {
 public:
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  const std::vector<uint8_t>& rgba() const { return m_rgba; }

 private:
  Image(uint32_t width, uint32_t height, std::vector<uint8_t> rgba)
      : m_width(width), m_height(height), m_rgba(std::move(rgba)) {}
  friend Result<Image> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height,
                                       const platform::ImageSizeLimits& limits);

  uint32_t m_width;
  uint32_t m_height;
  std::vector<uint8_t> m_rgba;
};

}  // namespace kesta::scripting
