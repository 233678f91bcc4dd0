/*
 * Puts a page's menu on a GTK window, as a pop-up anchored to the window's surface or as extra
 * entries at the end of its menu bar. The window entry carries the state between calls: the pop-up
 * widget and the identifier of the menu it shows are set together and cleared together. Opening a
 * pop-up, closing one and recovering from a failed opening all go through the same dismissal.
 */
#include "platform/gtk/page_menu_placement.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_menu_widgets.h"

namespace kesta::platform::gtk {

Result<void> popup_page_menu(WindowEntry& entry, const PageMenu& menu, std::optional<ContentPoint> at,
                             PageMenuActivated on_item) {
  GtkWidget* toplevel = GTK_WIDGET(entry.window);
  GdkWindow* surface = gtk_widget_get_window(toplevel);
  if (!surface || !gtk_widget_get_mapped(toplevel)) return Error{"the window is not on screen"};
  // Passing the entry's own identifier makes the match in dismiss_page_popup() succeed for
  // whatever pop-up is stored.
  dismiss_page_popup(entry, entry.page_popup_menu);

  GdkRectangle anchor{0, 0, 1, 1};
  if (at) {
    // Content coordinates are the web view's; the menu is placed on the
    // window's surface, which the menu bar shares.
    GtkWidget* content = entry.page ? entry.page->widget() : toplevel;
    if (!gtk_widget_translate_coordinates(content, toplevel, at->x, at->y, &anchor.x, &anchor.y)) {
      return Error{"the window is not on screen"};
    }
  } else {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    if (!pointer) return Error{"the display has no pointer"};
    gdk_window_get_device_position(surface, pointer, &anchor.x, &anchor.y, nullptr);
  }

  auto popup = build_page_menu(menu, std::move(on_item));
  gtk_menu_attach_to_widget(GTK_MENU(popup.get()), toplevel, nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(popup.get()), surface, &anchor, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  // GTK does not show a menu whose pointer grab failed.
  const bool shown = gtk_widget_get_visible(popup.get());
  // Stored even when the menu did not show, because the dismissal below works on the entry's
  // fields.
  entry.page_popup = std::move(popup);
  entry.page_popup_menu = menu.id;
  if (!shown) {
    dismiss_page_popup(entry, menu.id);
    return Error{"the menu could not open: another program holds the pointer or the keyboard"};
  }
  return {};
}

void dismiss_page_popup(WindowEntry& entry, uint64_t menu_id) {
  // A late request for an older menu leaves the present one alone: with menu 7 stored, a call for
  // 5 ends here.
  if (!entry.page_popup || entry.page_popup_menu != menu_id) return;
  // The entry is emptied before GTK is called, so a nested call during the popdown finds nothing
  // left to close.
  auto popup = std::move(entry.page_popup);
  entry.page_popup_menu = 0;
  gtk_menu_popdown(GTK_MENU(popup.get()));
  gtk_widget_destroy(popup.get());
}

Result<void> set_page_menu_bar_entries(WindowEntry& entry, const std::optional<PageMenu>& menu,
                                       PageMenuActivated on_item) {
  if (!entry.menu_bar) return Error{"the window has no menu bar"};
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(entry.menu_bar)));
  int index = 0;
  // The list is a copy of the bar's children, so destroying widgets does not disturb the walk.
  // With shell_menu_entries at 3, indexes 0 to 2 stay and the rest go. This has to precede the
  // appending: destroyed items give up their keys in the accelerator group, which new items would
  // otherwise find taken.
  for (GList* child = children.get(); child; child = child->next, ++index) {
    if (index >= entry.shell_menu_entries) gtk_widget_destroy(GTK_WIDGET(child->data));
  }
  if (menu) {
    append_page_menu_items(GTK_MENU_SHELL(entry.menu_bar), menu->items, std::move(on_item),
                           entry.accel_group.get());
  }
  return {};
}

}  // namespace kesta::platform::gtk
