/*
 * Reads named arguments out of a script call's JSON and checks their type and range, so that
 * callers get plain C++ values or an Error that names the argument. Readers of required values
 * treat a missing argument like one of the wrong type; the optional ones return an empty optional
 * for it. member decides what counts as missing, except in bytes, which looks the name up itself,
 * and whole_number holds the range rules that the integer readers and identifier share.
 */
#include "scripting/args.h"

#include <cmath>
#include <limits>

#include "base/json_member.h"
#include "scripting/base64.h"

namespace kesta::scripting::args {

namespace {

// A null argument is one left out.
const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
  const auto* found = json_member(args, name);
  return found == nullptr || found->is_null() ? nullptr : found;
}

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The limits are inclusive. A float with no fraction is accepted, so 3.0 gives 3, while 2.5, NaN
// and the infinities are refused.
Result<int64_t> whole_number(const nlohmann::json& value, std::string_view name, int64_t min, int64_t max) {
  const std::string range =
      " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  if (value.is_number_integer()) {
    // Unsigned values above the signed range are out of range, not negative.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max)) {
      return Error{quoted(name) + range};
    }
    // The unsigned test above comes first because 18446744073709551615 would turn into -1 in this
    // conversion.
    const auto number = value.get<int64_t>();
    if (number < min || number > max) return Error{quoted(name) + range};
    return number;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || number != std::trunc(number) || number < static_cast<double>(min) ||
        number > static_cast<double>(max)) {
      return Error{quoted(name) + range};
    }
    return static_cast<int64_t>(number);
  }
  return Error{quoted(name) + range};
}

Error not_bytes(std::string_view name) {
  return Error{quoted(name) + " must be a base64 string or a list of whole numbers from 0 to 255"};
}

// is_number_integer is also true for unsigned values, so those are tested first and in their own
// type. Unlike whole_number, this refuses floats, even 5.0.
bool is_byte(const nlohmann::json& element) {
  if (element.is_number_unsigned()) return element.get<uint64_t>() <= 255;
  if (element.is_number_integer()) return element.get<int64_t>() >= 0 && element.get<int64_t>() <= 255;
  return false;
}

}  // namespace

Result<std::string> string(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (!value || !value->is_string()) return Error{quoted(name) + " must be a string"};
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return Error{quoted(name) + " must be a string when given"};
  return std::optional<std::string>(value->get<std::string>());
}

Result<int64_t> integer(const nlohmann::json& args, std::string_view name, int64_t min, int64_t max) {
  const nlohmann::json* value = member(args, name);
  // Passing a JSON null gives a missing argument the same range error as one of the wrong type.
  if (!value) return whole_number(nlohmann::json(), name, min, max);
  return whole_number(*value, name, min, max);
}

Result<std::optional<int64_t>> optional_integer(const nlohmann::json& args, std::string_view name,
                                                int64_t min, int64_t max) {
  const nlohmann::json* value = member(args, name);
  if (!value) return std::optional<int64_t>();
  // Only a missing or null argument may be left empty; a given one that is wrong is still an
  // error.
  auto number = whole_number(*value, name, min, max);
  if (!number) return number.error();
  return std::optional<int64_t>(*number);
}

Result<uint64_t> identifier(const nlohmann::json& args, std::string_view name) {
  // Page scripts hold numbers as doubles: identifiers stay below 2^53.
  auto number = integer(args, name, 1, (int64_t{1} << 53));
  if (!number) return number.error();
  // The lower limit of 1 refuses zero and keeps the cast from meeting a negative number.
  return static_cast<uint64_t>(*number);
}

Result<std::vector<std::string>> string_list(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (!value || !value->is_array()) return Error{quoted(name) + " must be a list of strings"};
  std::vector<std::string> strings;
  strings.reserve(value->size());
  // One element that is not a string refuses the whole list; an empty list is accepted.
  for (const auto& element : *value) {
    if (!element.is_string()) return Error{quoted(name) + " must be a list of strings"};
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

Result<bool> boolean(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (!value || !value->is_boolean()) return Error{quoted(name) + " must be true or false"};
  return value->get<bool>();
}

Result<std::optional<bool>> optional_boolean(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (!value) return std::optional<bool>();
  if (!value->is_boolean()) return Error{quoted(name) + " must be true or false when given"};
  return std::optional<bool>(value->get<bool>());
}

Result<std::vector<uint8_t>> bytes(const nlohmann::json& args, std::string_view name, size_t max_bytes) {
  const Error too_big{quoted(name) + " must hold at most " + std::to_string(max_bytes) + " bytes"};
  if (!args.is_object()) return not_bytes(name);
  auto value = args.find(name);
  if (value == args.end()) return not_bytes(name);

  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // Padding makes the bound up to two bytes more than the bytes.
    if (base64::decoded_size_bound(text.size()) > max_bytes + 2) return too_big;
    // The bound has been checked by now, so text far over the limit is refused without decoding
    // it.
    auto decoded = base64::decode(text);
    if (!decoded) return Error{quoted(name) + " is not valid base64: " + decoded.error().message};
    // The exact test, needed because the bound is loose: with max_bytes 4 a bound of 6 passes, yet
    // 5 decoded bytes are refused.
    if (decoded->size() > max_bytes) return too_big;
    return decoded;
  }
  if (value->is_array()) {
    if (value->size() > max_bytes) return too_big;
    std::vector<uint8_t> read;
    read.reserve(value->size());
    for (const nlohmann::json& element : *value) {
      if (!is_byte(element)) return not_bytes(name);
      // is_byte has limited the element to 0 to 255, so the casts keep its value.
      read.push_back(static_cast<uint8_t>(element.get<uint64_t>()));
    }
    return read;
  }
  // A null argument ends here, with the same message as a missing one.
  return not_bytes(name);
}

}  // namespace kesta::scripting::args
