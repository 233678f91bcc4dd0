/*
 * Pins two lookups into parsed JSON: one gives a pointer to a member, or null when the key is
 * absent or the value is not an object; the other gives text only for string members.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_member.h"

namespace kesta {
namespace {

TEST(JsonMember, OnlyObjectsHaveMembersAndOnlyStringsText) {
  const auto object = nlohmann::json::parse(R"({"name": "tray", "count": 3, "none": null})");
  ASSERT_NE(json_member(object, "count"), nullptr);
  EXPECT_EQ(*json_member(object, "count"), 3);
  // A member whose value is JSON null still exists, so its pointer is not nullptr.
  EXPECT_NE(json_member(object, "none"), nullptr);
  EXPECT_EQ(json_member(object, "missing"), nullptr);
  EXPECT_EQ(json_member(nlohmann::json::parse(R"(["name"])"), "name"), nullptr);
  EXPECT_EQ(json_member(nlohmann::json("name"), "name"), nullptr);

  EXPECT_EQ(string_member(object, "name"), "tray");
  EXPECT_EQ(string_member(object, "count"), std::nullopt);
  EXPECT_EQ(string_member(object, "none"), std::nullopt);
  EXPECT_EQ(string_member(object, "missing"), std::nullopt);
}

}  // namespace
}  // namespace kesta
