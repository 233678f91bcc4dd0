/*
 * Checks how shortcut text is split into modifiers and one key, and that a menu item with a
 * malformed shortcut is refused.
 */
#include <gtest/gtest.h>

#include "platform/menu.h"

namespace kesta::platform {
namespace {

struct AcceleratorCase {
  const char* notation;
  bool ok;
  bool primary, shift, alt;
  const char* key;
};

// Modifiers may be absent, but exactly one key must come last: "Primary+" has none, and
// "Primary+Q+" ends in an empty part. An unknown modifier such as "Hyper" is an error too.
TEST(Accelerator, ParsesTheShortcutNotation) {
  const AcceleratorCase cases[] = {
      {"Primary+Q", true, true, false, false, "Q"},  {"Shift+Primary+Z", true, true, true, false, "Z"},
      {"Alt+F4", true, false, false, true, "F4"},    {"Q", true, false, false, false, "Q"},
      {"Primary+", false, false, false, false, ""},  {"", false, false, false, false, ""},
      {"Hyper+Q", false, false, false, false, ""},   {"Primary+Q+", false, false, false, false, ""},
      {"Primary+<", false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    auto accel = parse_accelerator(c.notation);
    ASSERT_EQ(accel.has_value(), c.ok) << c.notation;
    // A failed parse holds no value to look into.
    if (!c.ok) continue;
    EXPECT_EQ(accel->primary, c.primary) << c.notation;
    EXPECT_EQ(accel->shift, c.shift) << c.notation;
    EXPECT_EQ(accel->alt, c.alt) << c.notation;
    EXPECT_EQ(accel->key, c.key) << c.notation;
  }
}

TEST(MenuItem, ABadShortcutFailsTheItem) {
  auto item = make_menu_item("quit", "Quit", Availability::Enabled, "Primary+");
  ASSERT_FALSE(item);
  EXPECT_NE(item.error().message.find("Primary+"), std::string::npos);
  // Having no shortcut is no error; the item is made with an empty accelerator.
  auto plain = make_menu_item("x", "X", Availability::Disabled, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->accelerator);
  EXPECT_FALSE(plain->enabled);
}

}  // namespace
}  // namespace kesta::platform
