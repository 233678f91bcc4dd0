#include "scripting/images/image.h"

#include <optional>
#include <string>
#include <utility>

namespace kesta::scripting {

namespace {

std::string size_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The byte count of a width x height RGBA image, or nothing when it does not
// fit in 64 bits.
std::optional<uint64_t> rgba_byte_count(uint64_t width, uint64_t height) {
  uint64_t pixels = 0;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, uint64_t{4}, &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

Result<Image> image_from_rgba(std::vector<uint8_t> rgba, uint64_t width, uint64_t height,
                              const platform::ImageSizeLimits& limits) {
  if (width == 0 || height == 0) {
    return Error{"the image is " + size_text(width, height) + " pixels; both sides must be at least 1"};
  }
  if (width > limits.max_side || height > limits.max_side) {
    return Error{"the image is " + size_text(width, height) + " pixels; neither side may exceed " +
                 std::to_string(limits.max_side)};
  }
  const std::optional<uint64_t> bytes = rgba_byte_count(width, height);
  if (!bytes || width * height > limits.max_pixels) {
    return Error{"the image is " + size_text(width, height) + " pixels; at most " +
                 std::to_string(limits.max_pixels) + " pixels are allowed in all"};
  }
  if (rgba.size() != *bytes) {
    return Error{"the RGBA data holds " + std::to_string(rgba.size()) + " bytes; a " +
                 size_text(width, height) + " image needs " + std::to_string(*bytes)};
  }
  return Image(static_cast<uint32_t>(width), static_cast<uint32_t>(height), std::move(rgba));
}

Result<Image> image_from_encoded(std::span<const uint8_t> encoded, const platform::ImageDecoder& decoder,
                                 const platform::ImageSizeLimits& limits) {
  if (encoded.empty()) return Error{"the image data is empty"};
  if (encoded.size() > MAX_ENCODED_IMAGE_BYTES) {
    return Error{"the image data holds " + std::to_string(encoded.size()) + " bytes; at most " +
                 std::to_string(MAX_ENCODED_IMAGE_BYTES) + " are allowed"};
  }
  auto decoded = decoder(encoded, limits);
  if (!decoded) return decoded.error();
  // The decoder is trusted to refuse big images early, not to be right: its
  // answer goes through the same checks as a page's own pixels.
  return image_from_rgba(std::move(decoded->rgba), decoded->width, decoded->height, limits);
}

}  // namespace kesta::scripting
