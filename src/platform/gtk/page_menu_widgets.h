#pragma once

// Native menus for a page's menu (platform::PageMenu): the toolkit's own
// menu items, so that a pop-up, a window's menu bar and a tray's menu
// (exported over D-Bus by libdbusmenu-gtk) all show them.
//
// - normal items are GtkMenuItems, check items GtkCheckMenuItems, separators
//   GtkSeparatorMenuItems, and submenu items GtkMenuItems with a GtkMenu;
// - an item with an icon is a GtkImageMenuItem that always shows it (the item
//   libdbusmenu-gtk exports with its icon); a check item shows its mark and
//   no icon, since neither GTK nor dbusmenu has a check item with one;
// - texts are shown as they are (no mnemonics, no markup);
// - a shortcut is shown beside its item; given an accelerator group (a
//   window's), it also works while the window has the focus, unless the
//   group binds that key already: the shell's own shortcuts keep their
//   meaning. A key GDK does not know shows no shortcut.
//
// Choosing an item calls `on_item` with its identifier from a fresh turn of
// the main loop, so that the handler may rebuild or drop the very menu the
// item was in. A check item's mark has flipped on screen by then.
//
// Main thread only.

#include <gtk/gtk.h>

#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/page_menu.h"

namespace kesta::platform::gtk {

// A GtkMenu holding `menu`'s items.
GObjectPtr<GtkWidget> build_page_menu(const PageMenu& menu, PageMenuActivated on_item,
                                      GtkAccelGroup* accel_group = nullptr);

// Appends widgets for `items` to `shell` (a GtkMenu, or a GtkMenuBar whose
// entries they become).
void append_page_menu_items(GtkMenuShell* shell, const std::vector<PageMenuItem>& items,
                            PageMenuActivated on_item, GtkAccelGroup* accel_group = nullptr);

// Destroys every item of `shell`, so that it can be filled again in place
// (a tray keeps the GtkMenu that it exported).
void clear_menu_shell(GtkMenuShell* shell);

// A pixbuf of `icon`, no bigger than the theme's menu icons.
GObjectPtr<GdkPixbuf> menu_icon_pixbuf(const MenuIcon& icon);

}  // namespace kesta::platform::gtk
