// The readers of the menu operations' arguments: what each accepts, and the
// error that names the argument for everything else.

#include <gtest/gtest.h>

#include <string>

#include "scripting/menus/menu_args.h"

namespace kesta::scripting::menu_args {
namespace {

using Json = nlohmann::json;

// Covers the three outcomes of new_item: defaults for an empty object, values taken over as given,
// and an error that opens with the offending argument's name.
TEST(MenuArgs, ANewItemIsReadWithItsDefaultsOrRefusedByName) {
  auto plain = new_item(Json::object());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, MenuItemKind::normal);
  EXPECT_EQ(plain->text, "");
  EXPECT_TRUE(plain->enabled);
  EXPECT_FALSE(plain->checked);
  EXPECT_FALSE(plain->accelerator || plain->icon || plain->submenu);

  // The modifiers come in an unusual order, and the null submenu counts as not given; a number
  // there would be refused for a check item.
  auto full = new_item({{"kind", "check"},
                        {"text", "Wrap"},
                        {"enabled", false},
                        {"checked", true},
                        {"shortcut", "Shift+Primary+W"},
                        {"icon", 4},
                        {"submenu", nullptr}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->kind, MenuItemKind::check);
  EXPECT_EQ(full->text, "Wrap");
  EXPECT_FALSE(full->enabled);
  EXPECT_TRUE(full->checked);
  ASSERT_TRUE(full->accelerator);
  EXPECT_TRUE(full->accelerator->primary && full->accelerator->shift && !full->accelerator->alt);
  EXPECT_EQ(full->icon, std::optional<ResourceId>(4));
  // Only the number is read here. No menu 9 exists, so finding the menu behind it is not this
  // reader's work.
  auto sub = new_item({{"kind", "submenu"}, {"submenu", 9}});
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->submenu, std::optional<ResourceId>(9));

  struct Case {
    Json args;
    const char* error;
  };
  // Presence counts for "checked", not its value: even false is refused on a separator.
  // Identifiers start at 1, so 0 fails like a negative number.
  const Case refused[] = {
      {{{"kind", "radio"}}, "\"kind\" must be one of \"normal\", \"check\", \"separator\" and \"submenu\""},
      {{{"kind", 1}}, "\"kind\" must be a string when given"},
      {{{"text", 5}}, "\"text\" must be a string when given"},
      {{{"enabled", "yes"}}, "\"enabled\""},
      {{{"checked", true}}, "\"checked\" is for check items only"},
      {{{"kind", "separator"}, {"checked", false}}, "\"checked\" is for check items only"},
      {{{"kind", "check"}, {"checked", 1}}, "\"checked\""},
      {{{"shortcut", 17}}, "\"shortcut\" must be a shortcut such as \"Primary+K\", or null"},
      {{{"icon", "picture"}}, "\"icon\" must be a whole number from 1 to"},
      {{{"icon", 0}}, "\"icon\" must be a whole number from 1 to"},
      {{{"kind", "submenu"}}, "\"submenu\" must be a menu's identifier"},
      {{{"submenu", 3}}, "\"submenu\" is for submenu items only"},
      {{{"kind", "submenu"}, {"submenu", -3}}, "\"submenu\" must be a whole number from 1 to"},
  };
  for (const auto& c : refused) {
    auto read = new_item(c.args);
    ASSERT_FALSE(read) << c.args.dump();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The table
    // can therefore leave out the end of a message, such as the upper bound after "from 1 to".
    EXPECT_EQ(read.error().message.rfind(c.error, 0), 0u) << c.args.dump() << ": " << read.error().message;
  }
}

TEST(MenuArgs, AShortcutNamesModifiersAndOneKeyThatMenusKnow) {
  struct Case {
    Json value;
    bool primary, shift, alt;
    const char* key;  // nullptr: none
  };
  // CmdOrCtrl sets the same flag as Primary, modifiers are optional, and the key is kept as it was
  // spelled. Null is accepted and means no shortcut.
  const Case accepted[] = {
      {"Primary+Q", true, false, false, "Q"},           {"Alt+F4", false, false, true, "F4"},
      {"Shift+Alt+F24", false, true, true, "F24"},      {"CmdOrCtrl+7", true, false, false, "7"},
      {"Primary+Delete", true, false, false, "Delete"}, {"space", false, false, false, "space"},
      {nullptr, false, false, false, nullptr},
  };
  for (const auto& c : accepted) {
    auto read = shortcut({{"shortcut", c.value}});
    ASSERT_TRUE(read) << c.value.dump() << ": " << read.error().message;
    // Two layers are checked: the Result says whether the argument was acceptable, the optional
    // inside whether there is a shortcut. With none there is nothing further to compare.
    if (!c.key) {
      EXPECT_FALSE(*read);
      continue;
    }
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->primary, c.primary) << c.value.dump();
    EXPECT_EQ((*read)->shift, c.shift) << c.value.dump();
    EXPECT_EQ((*read)->alt, c.alt) << c.value.dump();
    EXPECT_EQ((*read)->key, c.key);
  }
  // Leaving the argument out is no error either.
  EXPECT_TRUE(shortcut(Json::object()));

  // The messages separate three failures: a key part that is missing or malformed, an unknown
  // modifier, and a well-formed key that menus lack. F0 and F25 lie just outside the function
  // keys, F07 shows that a leading zero is not skipped, and "home" that its lower-case spelling
  // does not count.
  const std::pair<Json, const char*> refused[] = {
      {"", "\"shortcut\": invalid shortcut key"},
      {"Primary+", "\"shortcut\": invalid shortcut key"},
      {"Hyper+K", "\"shortcut\": unknown shortcut modifier \"Hyper\""},
      {"Primary+Page_Up", "\"shortcut\": invalid shortcut key"},
      {"Primary+F0", "\"shortcut\" names a key that menus do not know: \"F0\""},
      {"Primary+F25", "\"shortcut\" names a key that menus do not know: \"F25\""},
      {"Primary+F07", "\"shortcut\" names a key that menus do not know: \"F07\""},
      {"Primary+Banana", "\"shortcut\" names a key that menus do not know: \"Banana\""},
      {"Primary+home", "\"shortcut\" names a key that menus do not know: \"home\""},
      {Json::array({"Primary", "K"}), "\"shortcut\" must be a shortcut such as \"Primary+K\", or null"},
  };
  for (const auto& [value, error] : refused) {
    // The reader takes the whole argument object, so the bare value is wrapped under its name
    // first.
    auto read = shortcut({{"shortcut", value}});
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error().message.rfind(error, 0), 0u) << value.dump() << ": " << read.error().message;
  }
}

TEST(MenuArgs, APositionAndAPopUpPointAreWholeNumbersInRange) {
  // Both ends of the range are allowed; -1 and 1001 below are the first values outside it.
  EXPECT_EQ(*position({{"position", 0}}), 0u);
  EXPECT_EQ(*position({{"position", 1000}}), 1000u);
  // Nothing is rounded or converted: 1.5 and "2" are refused. So is null, which the shortcut
  // reader accepts.
  for (const Json& bad : {Json(-1), Json(1001), Json(1.5), Json("2"), Json(nullptr)}) {
    auto read = position({{"position", bad}});
    ASSERT_FALSE(read) << bad.dump();
    EXPECT_EQ(read.error().message, "\"position\" must be a whole number from 0 to 1000");
  }

  // Without coordinates the reader succeeds with an empty optional, so a caller can tell "no point
  // given" from a wrong one.
  auto pointer = popup_point(Json::object());
  ASSERT_TRUE(pointer);
  EXPECT_FALSE(*pointer);
  auto at = popup_point({{"x", -5}, {"y", 32767}});
  ASSERT_TRUE(at && *at);
  EXPECT_EQ((*at)->x, -5);
  EXPECT_EQ((*at)->y, 32767);
  // A null coordinate counts as missing, hence the same error as leaving it out. 32768 is one past
  // the upper end, which the accepted point above just reaches.
  const std::pair<Json, const char*> refused[] = {
      {{{"x", 3}}, "\"x\" and \"y\" come together"},
      {{{"y", 3}, {"x", nullptr}}, "\"x\" and \"y\" come together"},
      {{{"x", 32768}, {"y", 0}}, "\"x\" must be a whole number from -32767 to 32767"},
      {{{"x", 0}, {"y", "top"}}, "\"y\" must be a whole number from -32767 to 32767"},
  };
  for (const auto& [args, error] : refused) {
    auto read = popup_point(args);
    ASSERT_FALSE(read) << args.dump();
    EXPECT_EQ(read.error().message, error);
  }
}

}  // namespace
}  // namespace kesta::scripting::menu_args
