#pragma once

// Version differences of GTK, kept in one place so that the rest of the
// platform code reads as if there were one version (WebKitGTK's are in
// webkit_compat.h).

#include <gtk/gtk.h>

namespace kesta::platform::gtk::compat {

// Geometry hints: GTK 3 ignores the geometry widget argument, so pass none.
inline void set_minimum_size_hint(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = width;
  geometry.min_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// The colour the X server fills a native window with when it maps or exposes
// it. GTK 3.22 deprecated the call in favour of drawing everything in the
// toolkit, which only happens once the main loop runs; nothing else reaches
// the first frame.
inline void set_native_background(GdkWindow* window, const GdkRGBA& colour) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(window, &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// A menu item with an icon beside its text. GTK 3.10 deprecated
// GtkImageMenuItem, but it is the item whose icon libdbusmenu-gtk exports
// (as "icon-data") whatever the desktop's "gtk-menu-images" setting says, so
// a tray's menu shows the icon too.
inline GtkWidget* new_image_menu_item(const char* text, GtkWidget* image) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* item = gtk_image_menu_item_new_with_label(text);
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), image);
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return item;
}

}  // namespace kesta::platform::gtk::compat
