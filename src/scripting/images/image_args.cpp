#include "scripting/images/image_args.h"

#include <cmath>

#include "scripting/byte_args.h"
#include "scripting/images/image.h"

namespace kesta::scripting {

namespace {

using Json = nlohmann::json;

// Page scripts hold numbers as doubles: identifiers stay at or below 2^53.
constexpr uint64_t MAX_IDENTIFIER = uint64_t{1} << 53;
constexpr size_t MAX_RGBA_BYTES = MAX_IMAGE_PIXELS * 4;

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

const Json* member(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<uint64_t> whole_number(const Json& args, std::string_view name, uint64_t min, uint64_t max) {
  const Error out_of_range{quoted(name) + " must be a whole number from " + std::to_string(min) + " to " +
                           std::to_string(max)};
  const Json* value = member(args, name);
  if (!value) return out_of_range;
  if (value->is_number_integer()) {
    if (!value->is_number_unsigned() && value->get<int64_t>() < 0) return out_of_range;
    const auto number = value->get<uint64_t>();
    if (number < min || number > max) return out_of_range;
    return number;
  }
  if (value->is_number_float()) {
    // 2.0 is a whole number, however the page wrote it.
    const double number = value->get<double>();
    if (!std::isfinite(number) || number != std::trunc(number) || number < static_cast<double>(min) ||
        number > static_cast<double>(max)) {
      return out_of_range;
    }
    return static_cast<uint64_t>(number);
  }
  // Strings, booleans, lists: anything that is not a number.
  return out_of_range;
}

}  // namespace

Result<ImageFromBytesArgs> read_image_from_bytes_args(const Json& args) {
  auto bytes = read_bytes(args, "bytes", MAX_ENCODED_IMAGE_BYTES);
  if (!bytes) return bytes.error();
  return ImageFromBytesArgs{std::move(*bytes)};
}

Result<ImageFromPathArgs> read_image_from_path_args(const Json& args) {
  const Json* value = member(args, "path");
  if (!value || !value->is_string()) return Error{"\"path\" must be a string"};
  std::string path = value->get<std::string>();
  if (!path.starts_with('/')) return Error{"\"path\" must be an absolute path"};
  // A file name cannot hold a NUL; one would cut the path short in the C
  // calls that open it.
  if (path.find('\0') != std::string::npos) return Error{"\"path\" must not hold a NUL character"};
  return ImageFromPathArgs{std::move(path)};
}

Result<ImageFromRgbaArgs> read_image_from_rgba_args(const Json& args) {
  auto rgba = read_bytes(args, "rgba", MAX_RGBA_BYTES);
  if (!rgba) return rgba.error();
  auto width = whole_number(args, "width", 1, MAX_IMAGE_SIDE);
  if (!width) return width.error();
  auto height = whole_number(args, "height", 1, MAX_IMAGE_SIDE);
  if (!height) return height.error();
  return ImageFromRgbaArgs{std::move(*rgba), static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
}

Result<ImageRefArgs> read_image_ref_args(const Json& args) {
  auto rid = whole_number(args, "rid", 1, MAX_IDENTIFIER);
  if (!rid) return rid.error();
  return ImageRefArgs{*rid};
}

}  // namespace kesta::scripting
