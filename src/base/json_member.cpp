/*
 * Looks up members of JSON values, answering a missing or unfit one with null or nothing;
 * string_member builds on json_member.
 */
#include "base/json_member.h"

namespace kesta {

const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const nlohmann::json& value, std::string_view key) {
  const auto* found = json_member(value, key);
  // Tested first because get throws on other types.
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace kesta
