#pragma once

// Where pages' menus are shown: pop-ups, and the windows' menu bars.
//
// Every window's bar holds, after the shell's own menus, the items of the
// window's own menu (set_as_window_menu) or else of the application menu
// (set_as_app_menu). The help and window-list menus are arranged inside
// that bar: the entry whose submenu is the help menu comes last, and the
// window-list menu gets one entry per open window after its own items
// (choosing one focuses that window). A help or window-list menu that the
// bar does not hold shows nowhere.
//
// Menus are held weakly: a menu that goes (its document went, or it was
// never kept) leaves every bar it was in and closes its pop-up, since its
// destructor tells the watches kept here. Every change to a menu in a bar
// rebuilds the bars at once.
//
// Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/app.h"
#include "platform/window_system.h"
#include "scripting/menus/menu_model.h"

namespace kesta::scripting {

// The identifiers of the window-list entries that the shell adds; no
// resource ever gets one this high.
inline constexpr uint64_t WINDOW_LIST_FIRST_ID = uint64_t{1} << 62;

enum class MenuRole { app, help, window_list };

class MenuScreens {
 public:
  // Sets or clears (null) the menu of one role, and updates every bar.
  Result<void> set_role(platform::App& app, MenuRole role, std::shared_ptr<Menu> menu);
  // Sets or clears (null) the window `label`'s own menu, and updates its
  // bar.
  Result<void> set_window_menu(platform::App& app, const std::string& label, std::shared_ptr<Menu> menu);
  // Pops `menu` up over the window `label`.
  Result<void> popup(platform::App& app, const std::string& label, const std::shared_ptr<Menu>& menu,
                     std::optional<platform::ContentPoint> at);

  // A window showed a document (a new window its first) or gained the
  // focus: its bar, and the window lists, are brought up to date.
  void window_shown(platform::App& app, std::string_view label);
  // A window went: its own menu is forgotten and the window lists shrink.
  void window_gone(platform::App& app, std::string_view label);

  // The bar's items for the window `label`, as set_page_menu_bar() gets
  // them; none when pages put nothing there. `window_list` receives the
  // labels of the window-list entries, in the order of their identifiers.
  std::optional<platform::PageMenu> bar_for(platform::App& app, std::string_view label,
                                            std::vector<std::string>& window_list) const;

 private:
  struct Slot {
    std::weak_ptr<Menu> menu;
    MenuWatch watch;
  };

  Slot watched(platform::App& app, const std::shared_ptr<Menu>& menu);
  // The menu whose items the window `label`'s bar shows.
  std::shared_ptr<Menu> base_for(std::string_view label) const;
  // Pushes the bar of `label`, or of every window when empty.
  Result<void> refresh(platform::App& app, std::string_view label = {});

  // The application the bars belong to; set by the first request, which
  // comes from it.
  std::weak_ptr<platform::App> m_app;
  Slot m_app_menu;
  Slot m_help_menu;
  Slot m_window_list_menu;
  std::map<std::string, Slot, std::less<>> m_window_menus;
  // The menus popped up, so that a menu that goes takes its pop-up along.
  std::map<ResourceId, MenuWatch> m_popups;
};

}  // namespace kesta::scripting
