#pragma once

// What the page operations on images answer, as the JSON values that the
// page's promise resolves to.

#include <nlohmann/json.hpp>

#include "scripting/images/image.h"

namespace kesta::scripting {

// "image:size": {"width": .., "height": ..}.
nlohmann::json image_size_answer(const Image& image);

// "image:rgba": {"width": .., "height": .., "rgba": the pixels in base64}.
nlohmann::json image_rgba_answer(const Image& image);

}  // namespace kesta::scripting
