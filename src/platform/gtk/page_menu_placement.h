#pragma once

// Where a page's menu goes in a window: a pop-up over its content, or
// entries of its menu bar after the shell's own. Main thread only.

#include <optional>

#include "base/result.h"
#include "platform/gtk/window_entry.h"
#include "platform/page_menu.h"
#include "platform/window_system.h"

namespace kesta::platform::gtk {

// Pops `menu` up over the window's content at `at` (content coordinates,
// logical pixels), else at the pointer, in place of the window's last
// pop-up. Fails when the window is not on screen, or when the desktop kept
// the menu from opening (another program holds the pointer).
Result<void> popup_page_menu(WindowEntry& entry, const PageMenu& menu, std::optional<ContentPoint> at,
                             PageMenuActivated on_item);

// Closes the window's pop-up if it shows the menu `menu_id`.
void dismiss_page_popup(WindowEntry& entry, uint64_t menu_id);

// Replaces the pages' entries of the window's menu bar with `menu`'s items,
// or with none. The shell's menus stay first, with their shortcuts.
Result<void> set_page_menu_bar_entries(WindowEntry& entry, const std::optional<PageMenu>& menu,
                                       PageMenuActivated on_item);

}  // namespace kesta::platform::gtk
