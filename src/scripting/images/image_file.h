#pragma once

// Reading an encoded image from a file for "image:from_path": a regular file
// only (a folder, a device, a pipe or a socket is refused before anything
// is read), opened without following it into a terminal or waiting on it,
// and read to at most MAX_ENCODED_IMAGE_BYTES. A file that yields more, as
// /proc files of a reported size 0 may, is refused rather than read on.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace kesta::scripting {

// The file's bytes, or the error for the page, naming the path.
Result<std::vector<uint8_t>> read_image_file(const std::string& path);

}  // namespace kesta::scripting
