#include "scripting/images/image_answers.h"

#include "scripting/base64.h"

namespace kesta::scripting {

nlohmann::json image_size_answer(const Image& image) {
  return {{"width", image.width()}, {"height", image.height()}};
}

nlohmann::json image_rgba_answer(const Image& image) {
  // Base64 rather than a list of numbers: a third bigger than the bytes
  // instead of up to four times, and atob() reads it in one call.
  return {{"width", image.width()}, {"height", image.height()}, {"rgba", base64::encode(image.rgba())}};
}

}  // namespace kesta::scripting
