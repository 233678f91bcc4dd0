#pragma once

// The arguments of the page operations on images, read from a request's
// "args" object. Every reader names the argument that is missing, of the
// wrong type or out of range, so a bad request is an error answer and never
// a crash. The readers check the arguments only; the sizes of the image they
// describe are checked when the image is made (image.h).
//
// Bytes come either as a base64 string (what btoa() gives) or as a list of
// whole numbers from 0 to 255 (what Array.from() of a Uint8Array gives).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "scripting/resources/resource_table.h"

namespace kesta::scripting {

inline constexpr std::string_view IMAGE_FROM_BYTES = "image:from_bytes";
inline constexpr std::string_view IMAGE_FROM_PATH = "image:from_path";
inline constexpr std::string_view IMAGE_FROM_RGBA = "image:from_rgba";
inline constexpr std::string_view IMAGE_RGBA = "image:rgba";
inline constexpr std::string_view IMAGE_SIZE = "image:size";

// "image:from_bytes" {bytes}: an encoded image.
struct ImageFromBytesArgs {
  std::vector<uint8_t> bytes;
};
Result<ImageFromBytesArgs> read_image_from_bytes_args(const nlohmann::json& args);

// "image:from_path" {path}: an encoded image in a file, named by an absolute
// path; a relative one would depend on the shell's working folder.
struct ImageFromPathArgs {
  std::string path;
};
Result<ImageFromPathArgs> read_image_from_path_args(const nlohmann::json& args);

// "image:from_rgba" {rgba, width, height}: the pixels themselves.
struct ImageFromRgbaArgs {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};
Result<ImageFromRgbaArgs> read_image_from_rgba_args(const nlohmann::json& args);

// "image:rgba" {rid} and "image:size" {rid}: an image made earlier.
struct ImageRefArgs {
  ResourceId rid = 0;
};
Result<ImageRefArgs> read_image_ref_args(const nlohmann::json& args);

}  // namespace kesta::scripting
