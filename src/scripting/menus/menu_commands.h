#pragma once

// The menus facility of the script interface. Menus and items are resources
// of the page that made them; every identifier below is one this page got.
//
//   menu:create_menu                         -> the menu's identifier
//   menu:create_item {kind?, text?, enabled?, checked?, shortcut?, icon?, submenu?}
//                                            -> the item's identifier
//   menu:append / menu:prepend {menu, item}, menu:insert {menu, item, position},
//   menu:remove {menu, item}                 -> null
//   menu:items {menu}                        -> the items' identifiers, in order
//   menu:text, is_enabled, is_checked {item} -> its text / true or false
//   menu:set_text {item, text}, set_enabled {item, enabled},
//     set_checked {item, checked}, set_shortcut {item, shortcut},
//     set_icon {item, icon}                  -> null
//   menu:popup {menu, label?, x?, y?}        -> null; at the point, else at the pointer
//   menu:set_as_app_menu, set_as_help_menu, set_as_window_list_menu {menu},
//   menu:set_as_window_menu {menu, label?}   -> null; a null menu takes it away
//
// Choosing an item sends "menu:item_clicked" to the page that made the menu.

namespace kesta::scripting {

class ScriptInterface;

// Adds the operations to `scripts`, and has it tell the menu bars of its
// windows' changes.
void add_menu_commands(ScriptInterface& scripts);

}  // namespace kesta::scripting
