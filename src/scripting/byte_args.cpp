/*
 * Reads one named member of a request's arguments as bytes, from a base64 string or an array of
 * numbers. Size is checked before anything is decoded or copied, and each failure quotes the
 * member's name.
 */
#include "scripting/byte_args.h"

#include <string>

#include "scripting/base64.h"

namespace kesta::scripting {

namespace {

using Json = nlohmann::json;

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

Error not_bytes(std::string_view name) {
  return Error{quoted(name) + " must be a base64 string or a list of whole numbers from 0 to 255"};
}

// The library stores whole numbers as signed or unsigned, and each is compared in its own type. A
// number stored as floating point, such as 1.0, is neither and is refused.
bool is_byte(const Json& element) {
  if (element.is_number_unsigned()) return element.get<uint64_t>() <= 255;
  if (element.is_number_integer()) return element.get<int64_t>() >= 0 && element.get<int64_t>() <= 255;
  return false;
}

}  // namespace

Result<std::vector<uint8_t>> read_bytes(const Json& args, std::string_view name, size_t max_bytes) {
  const Error too_big{quoted(name) + " must hold at most " + std::to_string(max_bytes) + " bytes"};
  if (!args.is_object()) return not_bytes(name);
  auto value = args.find(name);
  if (value == args.end()) return not_bytes(name);

  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // Padding makes the bound up to two bytes more than the bytes.
    if (base64::decoded_size_bound(text.size()) > max_bytes + 2) return too_big;
    auto bytes = base64::decode(text);
    if (!bytes) return Error{quoted(name) + " is not valid base64: " + bytes.error().message};
    // The early bound is loose, so the exact size decides: with `max_bytes` 1, a text of four
    // characters has the bound 3 and passes, yet may decode to three bytes.
    if (bytes->size() > max_bytes) return too_big;
    return bytes;
  }
  if (value->is_array()) {
    if (value->size() > max_bytes) return too_big;
    std::vector<uint8_t> bytes;
    bytes.reserve(value->size());
    for (const Json& element : *value) {
      if (!is_byte(element)) return not_bytes(name);
      bytes.push_back(static_cast<uint8_t>(element.get<uint64_t>()));
    }
    return bytes;
  }
  return not_bytes(name);
}

}  // namespace kesta::scripting
