#pragma once

// Menus as plain data. The shell describes a menu with these values; the
// platform turns them into native menus. Creating an entry validates it, so
// a malformed entry is an error here rather than a surprise in the toolkit.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kesta::platform {

// Editing actions that the platform performs on whatever has the focus; the
// platform supplies their titles and shortcuts.
enum class StandardItem { Undo, Redo, Separator, Cut, Copy, Paste, SelectAll };

struct Accelerator {
  // "Primary" is Command on macOS and Control elsewhere.
  bool primary = false;
  bool shift = false;
  bool alt = false;
  std::string key;  // one key name, e.g. "Q" or "F5"
};

struct MenuEntry {
  enum class Kind { Item, Submenu, Standard };
  Kind kind = Kind::Item;
  std::string id;    // items only
  std::string text;  // items and submenus
  bool enabled = true;
  std::optional<Accelerator> accelerator;           // items only
  StandardItem standard = StandardItem::Separator;  // standard items only
  std::vector<MenuEntry> children;                  // submenus only
};

struct Menu {
  std::vector<MenuEntry> entries;
};

// Whether the user may choose an item or open a submenu.
enum class Availability { Enabled, Disabled };

// Parses the shortcut notation "Primary+Q", "Shift+Primary+Z", "Alt+F4".
Result<Accelerator> parse_accelerator(std::string_view notation);

Result<MenuEntry> make_menu_item(std::string id, std::string text, Availability availability,
                                 std::optional<std::string_view> shortcut);
Result<MenuEntry> make_submenu(std::string text, Availability availability, std::vector<MenuEntry> children);
MenuEntry make_standard_item(StandardItem item);
Result<Menu> make_menu(std::vector<MenuEntry> entries);

}  // namespace kesta::platform
