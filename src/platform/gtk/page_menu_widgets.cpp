/*
 * Turns a tree of menu item descriptions into GTK widgets and carries the identifier of a chosen
 * item back to the page's handler. Building recurses through submenus, and the items made in one
 * call share a single handler object, which lives as long as a signal binding or a queued
 * activation holds it. The "activate" signal does not run the handler itself: it queues an idle
 * source that does, by which time the menu may be gone. Icons are checked, wrapped without a copy
 * of their pixels, and shrunk if they exceed the menu's icon size.
 */
#include "platform/gtk/page_menu_widgets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/log_routing.h"
#include "platform/gtk/menu_bar.h"

namespace kesta::platform::gtk {

namespace {

using SharedActivated = std::shared_ptr<const PageMenuActivated>;

// What an item's "activate" handler needs; freed with the signal's closure.
struct ItemBinding {
  SharedActivated on_item;
  uint64_t id = 0;
};

// One activation on its way to a fresh turn of the loop.
struct PendingActivation {
  // A share of its own, since destroying the item frees its ItemBinding, possibly before the loop
  // gets to this activation.
  SharedActivated on_item;
  uint64_t id = 0;
};

// Runs the handler once from the main loop. Exceptions end here because they must not unwind
// through GLib's C frames.
gboolean deliver_activation_cb(gpointer data) noexcept {
  auto* pending = static_cast<PendingActivation*>(data);
  try {
    // The handler may be an empty std::function, and calling that would throw.
    if (*pending->on_item) (*pending->on_item)(pending->id);
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "a page menu's handler threw for item %llu",
          static_cast<unsigned long long>(pending->id));
  }
  // Removing the source also runs its destroy function, which frees the pending activation.
  return G_SOURCE_REMOVE;
}

void item_activate_cb(GtkMenuItem*, gpointer data) noexcept {
  auto* binding = static_cast<ItemBinding*>(data);
  // Default priority is higher than the one idle sources usually get, so pending redraws do not
  // hold the activation back.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver_activation_cb,
                  make_for_c<PendingActivation>(PendingActivation{binding->on_item, binding->id}),
                  destroy_from_c<PendingActivation>);
}

void bind_activation(GtkWidget* item, const SharedActivated& on_item, uint64_t id) {
  g_signal_connect_data(item, "activate", G_CALLBACK(item_activate_cb),
                        make_for_c<ItemBinding>(ItemBinding{on_item, id}), destroy_closure_data<ItemBinding>,
                        static_cast<GConnectFlags>(0));
}

void show_shortcut(GtkWidget* item, const Accelerator& accelerator, GtkAccelGroup* accel_group) {
  auto accel = to_gtk_accelerator(accelerator);
  if (!accel) return;
  guint bound = 0;
  // The count covers keys bound by earlier items too: if two items ask for the same shortcut, the
  // first one answers it and the second merely shows it.
  if (accel_group) gtk_accel_group_query(accel_group, accel->keyval, accel->modifiers, &bound);
  if (accel_group && bound == 0) {
    gtk_widget_add_accelerator(item, "activate", accel_group, accel->keyval, accel->modifiers,
                               GTK_ACCEL_VISIBLE);
    return;
  }
  // Shown only: a pop-up or a tray has no window's keys to answer, and a
  // key the shell binds keeps the shell's meaning.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accel->keyval, accel->modifiers);
}

GtkWidget* new_item_widget(const PageMenuItem& item) {
  switch (item.kind) {
    case PageMenuItem::Kind::separator:
      return gtk_separator_menu_item_new();
    case PageMenuItem::Kind::check: {
      GtkWidget* widget = gtk_check_menu_item_new_with_label(item.text.c_str());
      // In GTK 3 a change of this state emits "activate". The mark is therefore set here, before
      // append_items() connects the handler; the other way round, building a checked item would
      // report a choice nobody made.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      return widget;
    }
    case PageMenuItem::Kind::normal:
    case PageMenuItem::Kind::submenu:
      break;
  }
  // An icon whose pixels are missing or do not fit its size yields no pixbuf, and the item falls
  // back to its text alone.
  if (item.icon && item.icon->rgba) {
    if (auto pixbuf = menu_icon_pixbuf(*item.icon)) {
      return compat::new_image_menu_item(item.text.c_str(), gtk_image_new_from_pixbuf(pixbuf.get()));
    }
  }
  return gtk_menu_item_new_with_label(item.text.c_str());
}

// Adds the items in order and calls itself for a submenu's children. A submenu item gets neither a
// handler nor a shortcut, as choosing it just opens its menu.
void append_items(GtkMenuShell* shell, const std::vector<PageMenuItem>& items, const SharedActivated& on_item,
                  GtkAccelGroup* accel_group) {
  for (const auto& item : items) {
    GtkWidget* widget = new_item_widget(item);
    if (item.kind != PageMenuItem::Kind::separator) {
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind == PageMenuItem::Kind::submenu) {
        GtkWidget* submenu = gtk_menu_new();
        if (accel_group) gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
        append_items(GTK_MENU_SHELL(submenu), item.children, on_item, accel_group);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      } else {
        if (item.accelerator) show_shortcut(widget, *item.accelerator, accel_group);
        bind_activation(widget, on_item, item.id);
      }
    }
    gtk_widget_show_all(widget);
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace

GObjectPtr<GdkPixbuf> menu_icon_pixbuf(const MenuIcon& icon) {
  // The pixbuf will read the buffer directly, so its length must match exactly: 32 by 32 pixels
  // need 4096 bytes. The first factor is widened so that the product is computed in size_t.
  if (!icon.rgba || icon.width == 0 || icon.height == 0 ||
      icon.rgba->size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return {};
  }
  // The pixbuf reads the shared pixels in place, read-only, and lets go of
  // them with its last reference.
  gpointer keep = make_for_c<std::shared_ptr<const std::vector<uint8_t>>>(icon.rgba);
  auto bytes = GBytesPtr::adopt(
      g_bytes_new_with_free_func(icon.rgba->data(), icon.rgba->size(),
                                 destroy_from_c<std::shared_ptr<const std::vector<uint8_t>>>, keep));
  auto full = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
  int side = 16;
  int unused = 0;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &side, &unused);
  if (static_cast<int>(icon.width) <= side && static_cast<int>(icon.height) <= side) return full;
  // The longer side becomes the menu's icon size.
  const double scale = static_cast<double>(side) / std::max(icon.width, icon.height);
  const int width = std::max(1, static_cast<int>(std::lround(icon.width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(icon.height * scale)));
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_scale_simple(full.get(), width, height, GDK_INTERP_BILINEAR));
}

void append_page_menu_items(GtkMenuShell* shell, const std::vector<PageMenuItem>& items,
                            PageMenuActivated on_item, GtkAccelGroup* accel_group) {
  // The handler is moved into shared storage once, so submenus at any depth refer to the same
  // object.
  append_items(shell, items, std::make_shared<const PageMenuActivated>(std::move(on_item)), accel_group);
}

GObjectPtr<GtkWidget> build_page_menu(const PageMenu& menu, PageMenuActivated on_item,
                                      GtkAccelGroup* accel_group) {
  auto widget = GObjectPtr<GtkWidget>::ref(gtk_menu_new());
  if (accel_group) gtk_menu_set_accel_group(GTK_MENU(widget.get()), accel_group);
  append_page_menu_items(GTK_MENU_SHELL(widget.get()), menu.items, std::move(on_item), accel_group);
  return widget;
}

void clear_menu_shell(GtkMenuShell* shell) {
  // GTK returns a fresh list, so the loop can destroy children while it walks.
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(shell)));
  for (GList* child = children.get(); child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
}

}  // namespace kesta::platform::gtk
