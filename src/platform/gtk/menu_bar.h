#pragma once

// Turns the shell's menu description into a GtkMenuBar with accelerators.
// Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/menu.h"

namespace kesta::platform::gtk {

struct GtkAccelerator {
  guint keyval = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

// "Primary" is Control on this desktop. Fails on a key name that GDK does
// not know.
Result<GtkAccelerator> to_gtk_accelerator(const Accelerator& accelerator);

// GTK's usual title and shortcut of a standard editing item, and the WebKit
// editing command it performs. Separators have none.
struct StandardItemInfo {
  const char* mnemonic_label;
  guint keyval;
  GdkModifierType modifiers;
  const char* editing_command;
};
const StandardItemInfo* standard_item_info(StandardItem item);

struct MenuBarActions {
  // An item with an identifier was activated.
  std::function<void(const std::string& id)> on_item;
  // A standard editing item was activated; the argument is the WebKit
  // editing command (editing_command::* in web_engine.h).
  std::function<void(const char* command)> on_edit;
};

// Builds the bar for `menu`, registering every shortcut in `accel_group`.
// Top-level items become plain entries of the bar. The first invalid
// shortcut fails the whole bar.
Result<GObjectPtr<GtkWidget>> build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group,
                                             MenuBarActions actions);

}  // namespace kesta::platform::gtk
