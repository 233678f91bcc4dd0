/*
 * Builds menu entries as plain values and turns shortcut text into an accelerator. Only the item
 * builder can fail here, because it alone parses text; the submenu, standard item and menu
 * builders just fill in their values. Children are built first and then moved into their submenu
 * or menu.
 */
#include "platform/menu.h"

#include <cctype>

namespace kesta::platform {

static bool valid_key_name(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    // The cast matters: isalnum is undefined for a negative char other than EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Result<Accelerator> parse_accelerator(std::string_view notation) {
  Accelerator accel;
  std::string_view rest = notation;
  while (true) {
    size_t plus = rest.find('+');
    // With no plus left, the count is npos and the part is the whole remainder. "Shift+Primary+Z"
    // yields "Shift", "Primary", then "Z" as the key.
    std::string_view part = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      // The last part must be a key, so "Primary+" fails here on an empty name, while "Primary++"
      // fails below on an empty modifier.
      if (!valid_key_name(part)) return Error{"invalid shortcut key in \"" + std::string(notation) + "\""};
      accel.key = std::string(part);
      return accel;
    }
    if (part == "Primary" || part == "CmdOrCtrl" || part == "CommandOrControl") {
      accel.primary = true;
    } else if (part == "Shift") {
      accel.shift = true;
    } else if (part == "Alt" || part == "Option") {
      accel.alt = true;
    } else {
      return Error{"unknown shortcut modifier \"" + std::string(part) + "\""};
    }
    rest.remove_prefix(plus + 1);
  }
}

Result<MenuEntry> make_menu_item(std::string id, std::string text, Availability availability,
                                 std::optional<std::string_view> shortcut) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Item;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.enabled = availability == Availability::Enabled;
  if (shortcut) {
    auto accel = parse_accelerator(*shortcut);
    if (!accel) return accel.error();
    entry.accelerator = std::move(*accel);
  }
  return entry;
}

Result<MenuEntry> make_submenu(std::string text, Availability availability, std::vector<MenuEntry> children) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Submenu;
  entry.text = std::move(text);
  entry.enabled = availability == Availability::Enabled;
  entry.children = std::move(children);
  return entry;
}

MenuEntry make_standard_item(StandardItem item) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Standard;
  entry.standard = item;
  return entry;
}

Result<Menu> make_menu(std::vector<MenuEntry> entries) { return Menu{std::move(entries)}; }

}  // namespace kesta::platform
