/*
 * Turns the JSON arguments of the menu operations into typed values, or into the error the page is
 * answered with. Optional arguments come back as a Result around an optional, so a caller first
 * checks for an error and then for absence. new_item reads a whole item and checks that its fields
 * suit its kind, using the same shortcut, identifier and text checks that the operations on
 * existing items use.
 */
#include "scripting/menus/menu_args.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "scripting/args.h"

namespace kesta::scripting::menu_args {

namespace {

// An argument set to null counts as left out.
bool present(const nlohmann::json& args, std::string_view name) {
  auto it = args.find(name);
  return it != args.end() && !it->is_null();
}

Result<MenuItemKind> item_kind(const nlohmann::json& args) {
  auto text = args::optional_string(args, "kind");
  if (!text) return text.error();
  // The first star opens the Result and the second the optional, so absence has to be tested
  // before the text is compared. The comparison is exact: "Check" is refused.
  if (!*text || **text == "normal") return MenuItemKind::normal;
  if (**text == "check") return MenuItemKind::check;
  if (**text == "separator") return MenuItemKind::separator;
  if (**text == "submenu") return MenuItemKind::submenu;
  return Error{"\"kind\" must be one of \"normal\", \"check\", \"separator\" and \"submenu\""};
}

// True for F1 to F24 written without a leading zero. "F12" gives 1, then 1 * 10 + 2 = 12; "F05"
// fails on its zero and "F25" on the range. A lone "F" is too short and counts as a letter in
// known_key.
bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
  int number = 0;
  for (char c : key.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  return key[1] != '0' && number >= 1 && number <= 24;
}

bool known_key(std::string_view key) {
  // The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can
  // be. An empty key falls through both tests below and matches no name.
  if (key.size() == 1) return std::isalnum(static_cast<unsigned char>(key[0])) != 0;
  if (is_function_key(key)) return true;
  return std::any_of(std::begin(SHORTCUT_KEY_NAMES), std::end(SHORTCUT_KEY_NAMES),
                     [key](const char* name) { return key == name; });
}

}  // namespace

Result<std::optional<platform::Accelerator>> shortcut(const nlohmann::json& args) {
  auto text = args::optional_string(args, "shortcut");
  // Replaces the reader's own error with one that shows the notation.
  if (!text) return Error{"\"shortcut\" must be a shortcut such as \"Primary+K\", or null"};
  if (!*text) return std::optional<platform::Accelerator>();
  auto parsed = platform::parse_accelerator(**text);
  if (!parsed) return Error{"\"shortcut\": " + parsed.error().message};
  // The parser accepts the notation, but the key it found must also be one that menus know.
  if (!known_key(parsed->key))
    return Error{"\"shortcut\" names a key that menus do not know: \"" + parsed->key + "\""};
  return std::optional<platform::Accelerator>(std::move(*parsed));
}

Result<std::optional<ResourceId>> optional_identifier(const nlohmann::json& args, std::string_view name) {
  if (!present(args, name)) return std::optional<ResourceId>();
  auto id = args::identifier(args, name);
  if (!id) return id.error();
  return std::optional<ResourceId>(*id);
}

Result<void> check_menu_text(std::string_view text) {
  // The limit counts bytes, not characters: 512 letters of two bytes each in UTF-8 just fit.
  if (text.size() <= MAX_MENU_TEXT_BYTES) return {};
  return Error{"a menu item's text has at most " + std::to_string(MAX_MENU_TEXT_BYTES) + " bytes"};
}

Result<NewItem> new_item(const nlohmann::json& args) {
  NewItem item;
  auto kind = item_kind(args);
  if (!kind) return kind.error();
  item.kind = *kind;
  auto text = args::optional_string(args, "text");
  if (!text) return text.error();
  item.text = text->value_or("");
  if (auto fits = check_menu_text(item.text); !fits) return fits.error();
  auto enabled = args::optional_boolean(args, "enabled");
  if (!enabled) return enabled.error();
  item.enabled = enabled->value_or(true);
  auto checked = args::optional_boolean(args, "checked");
  if (!checked) return checked.error();
  // Tests whether the argument was given, not its value, so even "checked": false is refused on an
  // item of another kind.
  if (*checked && item.kind != MenuItemKind::check) return Error{"\"checked\" is for check items only"};
  item.checked = checked->value_or(false);
  auto accelerator = shortcut(args);
  if (!accelerator) return accelerator.error();
  item.accelerator = std::move(*accelerator);
  auto icon = optional_identifier(args, "icon");
  if (!icon) return icon.error();
  item.icon = *icon;
  auto submenu = optional_identifier(args, "submenu");
  if (!submenu) return submenu.error();
  // Together with the next check this makes item.submenu set exactly when the kind is submenu,
  // which lets create_item go by the identifier alone.
  if (item.kind == MenuItemKind::submenu && !*submenu)
    return Error{"\"submenu\" must be a menu's identifier"};
  if (item.kind != MenuItemKind::submenu && *submenu) return Error{"\"submenu\" is for submenu items only"};
  item.submenu = *submenu;
  return item;
}

Result<size_t> position(const nlohmann::json& args) {
  // The upper bound is included, since a position may be the one just after the last item.
  auto number = args::integer(args, "position", 0, static_cast<int64_t>(MAX_MENU_ITEMS));
  if (!number) return number.error();
  return static_cast<size_t>(*number);
}

Result<std::optional<platform::ContentPoint>> popup_point(const nlohmann::json& args) {
  constexpr int64_t LIMIT = 32767;
  auto x = args::optional_integer(args, "x", -LIMIT, LIMIT);
  if (!x) return x.error();
  auto y = args::optional_integer(args, "y", -LIMIT, LIMIT);
  if (!y) return y.error();
  if (x->has_value() != y->has_value()) return Error{"\"x\" and \"y\" come together"};
  // Tests for absence, not for zero, so a point at 0, 0 is kept. By now y is absent too.
  if (!*x) return std::optional<platform::ContentPoint>();
  return std::optional<platform::ContentPoint>(
      platform::ContentPoint{static_cast<int>(**x), static_cast<int>(**y)});
}

}  // namespace kesta::scripting::menu_args
