/*
 * Builds a GTK menu bar from a tree of menu entries and routes each chosen item to one of two
 * callbacks. build_menu_bar() puts the callbacks in one shared object, then fill_menu() and
 * build_entry() call each other to walk the tree, one level of submenu per round. Each item that
 * can be chosen carries its own ItemAction, from which item_activate_cb() picks the editing
 * callback or the identifier callback. A shortcut that cannot be converted ends the walk, and its
 * error travels up to the caller in place of a bar.
 */
#include "platform/gtk/menu_bar.h"

#include "platform/gtk/web_engine.h"

#include <memory>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

namespace {

constexpr auto CTRL = GDK_CONTROL_MASK;
constexpr auto SHIFT_CTRL = static_cast<GdkModifierType>(GDK_SHIFT_MASK | GDK_CONTROL_MASK);

// The same titles and shortcuts that GTK's own text widgets offer.
constexpr StandardItemInfo UNDO{"_Undo", GDK_KEY_z, CTRL, editing_command::UNDO};
// The key stays lower-case z although Shift is held, because Shift is matched through the
// modifiers.
constexpr StandardItemInfo REDO{"_Redo", GDK_KEY_z, SHIFT_CTRL, editing_command::REDO};
constexpr StandardItemInfo CUT{"Cu_t", GDK_KEY_x, CTRL, editing_command::CUT};
constexpr StandardItemInfo COPY{"_Copy", GDK_KEY_c, CTRL, editing_command::COPY};
constexpr StandardItemInfo PASTE{"_Paste", GDK_KEY_v, CTRL, editing_command::PASTE};
constexpr StandardItemInfo SELECT_ALL{"Select _All", GDK_KEY_a, CTRL, editing_command::SELECT_ALL};

// What an activated menu item does; one per item, freed with the item's
// signal closure.
struct ItemAction {
  // Shared by the items of one bar, so the callbacks live as long as any item that may still call
  // them.
  std::shared_ptr<const MenuBarActions> actions;
  std::string id;                         // items with an identifier
  const char* editing_command = nullptr;  // standard items
};

void item_activate_cb(GtkMenuItem*, gpointer data) noexcept {
  auto* action = static_cast<ItemAction*>(data);
  try {
    // A non-null command marks a standard item, whose id is empty, so this test has to come before
    // the identifier is used.
    if (action->editing_command) {
      if (action->actions->on_edit) action->actions->on_edit(action->editing_command);
    } else if (action->actions->on_item) {
      action->actions->on_item(action->id);
    }
  } catch (...) {
    // The function is noexcept and GTK's C code is the caller, so an exception that left here
    // would end the process. A standard item shows an empty name in this record.
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "a menu handler threw for item \"%s\"", action->id.c_str());
  }
}

void connect_action(GtkWidget* item, std::unique_ptr<ItemAction> action) {
  g_signal_connect_data(item, "activate", G_CALLBACK(item_activate_cb), hand_to_c(std::move(action)),
                        destroy_closure_data<ItemAction>, static_cast<GConnectFlags>(0));
}

// Declared ahead because fill_menu() and build_entry() are mutually recursive.
Result<GtkWidget*> build_entry(const MenuEntry& entry, GtkAccelGroup* accel_group,
                               const std::shared_ptr<const MenuBarActions>& actions);

Result<void> fill_menu(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, GtkAccelGroup* accel_group,
                       const std::shared_ptr<const MenuBarActions>& actions) {
  for (const auto& entry : entries) {
    auto widget = build_entry(entry, accel_group, actions);
    if (!widget) return widget.error();
    // The shell takes over the floating reference, so entries added before a later failure are
    // freed with the shell.
    gtk_menu_shell_append(shell, *widget);
  }
  return {};
}

Result<GtkWidget*> build_entry(const MenuEntry& entry, GtkAccelGroup* accel_group,
                               const std::shared_ptr<const MenuBarActions>& actions) {
  switch (entry.kind) {
    case MenuEntry::Kind::Standard: {
      const StandardItemInfo* info = standard_item_info(entry.standard);
      if (!info) return gtk_separator_menu_item_new();
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(info->mnemonic_label);
      gtk_widget_add_accelerator(item, "activate", accel_group, info->keyval, info->modifiers,
                                 GTK_ACCEL_VISIBLE);
      connect_action(item, std::make_unique<ItemAction>(ItemAction{actions, {}, info->editing_command}));
      return item;
    }
    case MenuEntry::Kind::Submenu: {
      // Owned here until it is handed to the parent shell, so that an error
      // further down frees it.
      auto item = GObjectPtr<GtkWidget>::ref(gtk_menu_item_new_with_label(entry.text.c_str()));
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
      // Attached before it is filled, so that the submenu and its children go away with the item
      // when filling fails.
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.get()), submenu);
      auto filled = fill_menu(GTK_MENU_SHELL(submenu), entry.children, accel_group, actions);
      if (!filled) return filled.error();
      gtk_widget_set_sensitive(item.get(), entry.enabled);
      // Hand back a floating reference, as a freshly made widget would be.
      GtkWidget* widget = item.release();
      // The parent's sink then adopts this reference; without the floating mark it would add a
      // second one and the item would leak.
      g_object_force_floating(G_OBJECT(widget));
      return widget;
    }
    case MenuEntry::Kind::Item:
      break;
  }
  GtkAccelerator accel;
  if (entry.accelerator) {
    // Converted before the widget is made, so a bad key leaves no unowned widget behind.
    auto converted = to_gtk_accelerator(*entry.accelerator);
    if (!converted) return Error{"menu item \"" + entry.id + "\": " + converted.error().message};
    accel = *converted;
  }
  // A label without mnemonics: an underscore in the configured text shows as it is, unlike in the
  // standard titles.
  GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
  if (entry.accelerator) {
    gtk_widget_add_accelerator(item, "activate", accel_group, accel.keyval, accel.modifiers,
                               GTK_ACCEL_VISIBLE);
  }
  gtk_widget_set_sensitive(item, entry.enabled);
  connect_action(item, std::make_unique<ItemAction>(ItemAction{actions, entry.id, nullptr}));
  return item;
}

}  // namespace

Result<GtkAccelerator> to_gtk_accelerator(const Accelerator& accelerator) {
  guint keyval = gdk_keyval_from_name(accelerator.key.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) {
    return Error{"unknown shortcut key \"" + accelerator.key + "\""};
  }
  // Accelerators match on the lower-case key with Shift as a modifier.
  GtkAccelerator result;
  // For example, key "Z" with primary and shift gives the keyval of z with Shift and Control, the
  // same pair as REDO.
  result.keyval = gdk_keyval_to_lower(keyval);
  int mods = 0;
  if (accelerator.primary) mods |= GDK_CONTROL_MASK;
  if (accelerator.shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.alt) mods |= GDK_MOD1_MASK;
  result.modifiers = static_cast<GdkModifierType>(mods);
  return result;
}

// A null result stands for a separator; other results point to constants that last as long as the
// program.
const StandardItemInfo* standard_item_info(StandardItem item) {
  switch (item) {
    case StandardItem::Undo:
      return &UNDO;
    case StandardItem::Redo:
      return &REDO;
    case StandardItem::Cut:
      return &CUT;
    case StandardItem::Copy:
      return &COPY;
    case StandardItem::Paste:
      return &PASTE;
    case StandardItem::SelectAll:
      return &SELECT_ALL;
    case StandardItem::Separator:
      return nullptr;
  }
  return nullptr;
}

// The shortcuts work only in a window that accel_group has been added to, which is left to the
// caller.
Result<GObjectPtr<GtkWidget>> build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group,
                                             MenuBarActions actions) {
  auto shared = std::make_shared<const MenuBarActions>(std::move(actions));
  auto bar = GObjectPtr<GtkWidget>::ref(gtk_menu_bar_new());
  auto filled = fill_menu(GTK_MENU_SHELL(bar.get()), menu.entries, accel_group, shared);
  if (!filled) return filled.error();
  return bar;
}

}  // namespace kesta::platform::gtk
