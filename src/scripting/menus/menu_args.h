#pragma once

// Reading the arguments of the menu operations. Each reader gives an error
// that names the argument when it is missing, of the wrong type or out of
// range, so that a bad request is an error answer and never a crash.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/menu.h"
#include "platform/window_system.h"
#include "scripting/menus/menu_model.h"

namespace kesta::scripting::menu_args {

// The arguments of "menu:create_item": `kind` ("normal", the default,
// "check", "separator" or "submenu"), `text` (default ""), `enabled`
// (default true), `checked` (check items only, default false), `shortcut`,
// `icon` (an image's identifier) and `submenu` (a menu's identifier,
// required for submenu items and refused for others).
struct NewItem {
  MenuItemKind kind = MenuItemKind::normal;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<platform::Accelerator> accelerator;
  std::optional<ResourceId> icon;
  std::optional<ResourceId> submenu;
};
Result<NewItem> new_item(const nlohmann::json& args);

// A menu item's text is a label, not a document: at most this many bytes.
inline constexpr size_t MAX_MENU_TEXT_BYTES = 1024;
Result<void> check_menu_text(std::string_view text);

// `shortcut`: the notation "Primary+Shift+K" (modifiers Primary, Shift and
// Alt; one key: a letter, a digit, F1 to F24, or one of the named keys of
// SHORTCUT_KEY_NAMES), or null for none. Absent counts as null.
Result<std::optional<platform::Accelerator>> shortcut(const nlohmann::json& args);

// An identifier that may be left out or null.
Result<std::optional<ResourceId>> optional_identifier(const nlohmann::json& args, std::string_view name);

// `position` for "menu:insert": 0 (the first place) to MAX_MENU_ITEMS; the
// menu itself says how far it may go.
Result<size_t> position(const nlohmann::json& args);

// `x` and `y` for "menu:popup": together, a point of the window's content
// in logical pixels, from -32767 to 32767; both left out for the pointer.
Result<std::optional<platform::ContentPoint>> popup_point(const nlohmann::json& args);

// The named keys a shortcut may use besides letters, digits and F1 to F24,
// spelt as GDK names them.
inline constexpr const char* SHORTCUT_KEY_NAMES[] = {
    "Return", "Escape", "Tab",  "space", "BackSpace", "Delete", "Insert",
    "Home",   "End",    "Left", "Up",    "Right",     "Down",
};

}  // namespace kesta::scripting::menu_args
