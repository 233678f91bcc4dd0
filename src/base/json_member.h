#pragma once

// The shell's one reader of members of JSON objects that come from outside
// it (the channel's payloads, pages' arguments): anything that is not an
// object has no members, and a member of the wrong type is as good as none.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kesta {

// The member `key` of `value`; nullptr when `value` is not an object or has
// no such member. Points into `value`.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);

// The text of the member `key`; nothing when it is missing or no string.
std::optional<std::string> string_member(const nlohmann::json& value, std::string_view key);

}  // namespace kesta
