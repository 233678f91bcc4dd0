#include "scripting/menus/menu_activation.h"

#include <nlohmann/json.hpp>

#include "scripting/script_interface.h"

namespace kesta::scripting {

void deliver_menu_activation(ScriptInterface& scripts, Menu& shown, ResourceId item_id) {
  auto activation = shown.activate(item_id);
  if (!activation) return;
  nlohmann::json payload = {
      {"menu", shown.id()},
      {"item", activation->item},
      {"checked", activation->checked ? nlohmann::json(*activation->checked) : nlohmann::json(nullptr)},
  };
  // A copy: the event may reach a page whose answer drops the menu.
  const MenuOwner owner = shown.owner();
  scripts.emit_to_document(MENU_ITEM_CLICKED_EVENT, payload, owner.window_label, owner.document);
}

}  // namespace kesta::scripting
