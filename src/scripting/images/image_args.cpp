/*
 * Reads the request arguments of each image operation one by one and stops at the first that
 * fails, passing its error on as it came; a caller gets a filled struct only when all of them have
 * passed.
 */
#include "scripting/images/image_args.h"

#include "scripting/args.h"
#include "scripting/images/image.h"

namespace kesta::scripting {

namespace {

// The largest image by pixel count: 16,777,216 * 4 = 67,108,864 bytes. Whether the bytes match the
// width and height is left to image_from_rgba.
constexpr size_t MAX_RGBA_BYTES = MAX_IMAGE_PIXELS * 4;

}  // namespace

Result<ImageFromBytesArgs> read_image_from_bytes_args(const nlohmann::json& args) {
  auto bytes = args::bytes(args, "bytes", MAX_ENCODED_IMAGE_BYTES);
  if (!bytes) return bytes.error();
  return ImageFromBytesArgs{std::move(*bytes)};
}

Result<ImageFromPathArgs> read_image_from_path_args(const nlohmann::json& args) {
  auto read = args::string(args, "path");
  if (!read) return read.error();
  std::string path = std::move(*read);
  // An empty path is refused here too, as it does not start with a slash.
  if (!path.starts_with('/')) return Error{"\"path\" must be an absolute path"};
  // A file name cannot hold a NUL; one would cut the path short in the C
  // calls that open it.
  if (path.find('\0') != std::string::npos) return Error{"\"path\" must not hold a NUL character"};
  return ImageFromPathArgs{std::move(path)};
}

Result<ImageFromRgbaArgs> read_image_from_rgba_args(const nlohmann::json& args) {
  auto rgba = args::bytes(args, "rgba", MAX_RGBA_BYTES);
  if (!rgba) return rgba.error();
  auto width = args::integer(args, "width", 1, MAX_IMAGE_SIDE);
  if (!width) return width.error();
  auto height = args::integer(args, "height", 1, MAX_IMAGE_SIDE);
  if (!height) return height.error();
  // The casts lose nothing: both sides were held to 1 to 4096 above.
  return ImageFromRgbaArgs{std::move(*rgba), static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
}

Result<ImageRefArgs> read_image_ref_args(const nlohmann::json& args) {
  auto rid = args::identifier(args, "rid");
  if (!rid) return rid.error();
  return ImageRefArgs{*rid};
}

}  // namespace kesta::scripting
