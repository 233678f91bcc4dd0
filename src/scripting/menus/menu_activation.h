#pragma once

// What happens when the user chooses an item of a page's menu, wherever the
// menu is shown (a pop-up, a window's menu bar, a tray's menu): a check
// item's state flips, then the document that made the menu hears of it, and
// no other.

#include <string_view>

#include "scripting/menus/menu_model.h"

namespace kesta::scripting {

class ScriptInterface;

inline constexpr std::string_view MENU_ITEM_CLICKED_EVENT = "menu:item_clicked";

// The item `item_id` of `shown`, the menu on screen, was chosen: flips a
// check item, then sends "menu:item_clicked" with {"menu": shown's
// identifier, "item": item_id, "checked": the new state, or null for other
// items} to the document that made `shown`. Nothing happens when the item is
// no longer in the menu or cannot be chosen.
void deliver_menu_activation(ScriptInterface& scripts, Menu& shown, ResourceId item_id);

}  // namespace kesta::scripting
