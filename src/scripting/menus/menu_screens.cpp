/*
 * Puts page menus on screen as snapshots and routes choices back to the live menus. Setting a menu
 * stores a weak reference with a watch, then pushes fresh bars; later changes to that menu come in
 * through the watch and push them again. A bar starts from the window's own menu or the
 * application menu, then has the help entry moved and the open windows listed. Callbacks given to
 * the platform hold the application and menus weakly, so a choice that arrives after either has
 * gone does nothing.
 */
#include "scripting/menus/menu_screens.h"

#include <algorithm>
#include <utility>

#include "scripting/menus/menu_activation.h"
#include "scripting/script_interface.h"

namespace kesta::scripting {

namespace {

constexpr char NO_WINDOWS[] = "this platform has no windows";

// The item `id` anywhere in `items`, or nullptr.
platform::PageMenuItem* find_shown(std::vector<platform::PageMenuItem>& items, uint64_t id) {
  for (auto& item : items) {
    if (item.id == id) return &item;
    if (auto* found = find_shown(item.children, id)) return found;
  }
  return nullptr;
}

// One entry per open window, after a separator when the menu has entries
// of its own.
void add_window_list(platform::App& app, std::vector<platform::PageMenuItem>& into,
                     std::vector<std::string>& window_list) {
  platform::WindowSystem* system = app.window_system();
  window_list = app.window_labels();
  if (!into.empty() && !window_list.empty()) {
    platform::PageMenuItem separator;
    separator.kind = platform::PageMenuItem::Kind::separator;
    // One below the first window entry, so it is never taken for an index into the window list.
    separator.id = WINDOW_LIST_FIRST_ID - 1;
    into.push_back(std::move(separator));
  }
  for (size_t i = 0; i < window_list.size(); ++i) {
    platform::PageMenuItem entry;
    entry.id = WINDOW_LIST_FIRST_ID + i;
    platform::WindowControl* window = system ? system->window(window_list[i]) : nullptr;
    // The label stands in when the window cannot be found or has an empty title.
    entry.text = window ? window->title() : window_list[i];
    if (entry.text.empty()) entry.text = window_list[i];
    into.push_back(std::move(entry));
  }
}

}  // namespace

MenuScreens::Slot MenuScreens::watched(platform::App& app, const std::shared_ptr<Menu>& menu) {
  m_app = app.weak_from_this();
  // An empty slot never locks to a menu, which is how a cleared role reads as unset.
  if (!menu) return {};
  // The bars are rebuilt on every change, and once more when the menu goes
  // (it is no longer there to be found by then).
  return Slot{menu, menu->watch([this](MenuChange) {
                if (auto alive = m_app.lock()) (void)refresh(*alive);
              })};
}

// Assigning the new slot drops the old watch, so the menu replaced no longer triggers rebuilds
// through this role.
Result<void> MenuScreens::set_role(platform::App& app, MenuRole role, std::shared_ptr<Menu> menu) {
  Slot slot = watched(app, menu);
  switch (role) {
    case MenuRole::app:
      m_app_menu = std::move(slot);
      break;
    case MenuRole::help:
      m_help_menu = std::move(slot);
      break;
    case MenuRole::window_list:
      m_window_list_menu = std::move(slot);
      break;
  }
  return refresh(app);
}

Result<void> MenuScreens::set_window_menu(platform::App& app, const std::string& label,
                                          std::shared_ptr<Menu> menu) {
  if (menu) {
    m_window_menus[label] = watched(app, menu);
  } else {
    m_window_menus.erase(label);
  }
  return refresh(app, label);
}

Result<void> MenuScreens::popup(platform::App& app, const std::string& label,
                                const std::shared_ptr<Menu>& menu, std::optional<platform::ContentPoint> at) {
  platform::WindowSystem* system = app.window_system();
  if (!system) return Error{NO_WINDOWS};
  std::weak_ptr<platform::App> weak_app = app.weak_from_this();
  std::weak_ptr<Menu> weak_menu = menu;
  // The choice is looked up in the live menu, not in the snapshot, so it meets the items' state as
  // it is now.
  auto shown = system->popup_menu(label, menu->snapshot(), at, [weak_app, weak_menu](uint64_t item_id) {
    auto alive = weak_app.lock();
    auto shown_menu = weak_menu.lock();
    if (!alive || !shown_menu) return;
    if (auto* scripts = script_interface(*alive)) deliver_menu_activation(*scripts, *shown_menu, item_id);
  });
  if (!shown) return shown;
  m_app = weak_app;
  const ResourceId id = menu->id();
  // One watch per menu is enough however often it pops up. It stays after the pop-up closes, until
  // the menu is destroyed.
  if (m_popups.find(id) == m_popups.end()) {
    m_popups.emplace(id, menu->watch([this, id](MenuChange change) {
      if (change != MenuChange::gone) return;
      if (auto alive = m_app.lock()) {
        if (platform::WindowSystem* windows = alive->window_system()) windows->dismiss_popup_menu(id);
      }
      // This drops the watch whose listener is running; Menu::notify() holds its own reference, so
      // the function survives the call.
      m_popups.erase(id);
    }));
  }
  return {};
}

void MenuScreens::window_shown(platform::App& app, std::string_view label) {
  // A window list may appear in any bar and shows titles, so all bars are rebuilt; otherwise only
  // this window's bar can need it.
  if (m_window_list_menu.menu.lock()) {
    (void)refresh(app);
  } else if (base_for(label)) {
    (void)refresh(app, label);
  }
}

void MenuScreens::window_gone(platform::App& app, std::string_view label) {
  // A later window with the same label thus starts without this one's menu.
  if (auto it = m_window_menus.find(label); it != m_window_menus.end()) m_window_menus.erase(it);
  if (m_window_list_menu.menu.lock()) (void)refresh(app);
}

// A window menu that was destroyed no longer locks, so the window falls back to the application
// menu.
std::shared_ptr<Menu> MenuScreens::base_for(std::string_view label) const {
  if (auto it = m_window_menus.find(label); it != m_window_menus.end()) {
    if (auto own = it->second.menu.lock()) return own;
  }
  return m_app_menu.menu.lock();
}

std::optional<platform::PageMenu> MenuScreens::bar_for(platform::App& app, std::string_view label,
                                                       std::vector<std::string>& window_list) const {
  window_list.clear();
  auto base = base_for(label);
  if (!base) return std::nullopt;
  platform::PageMenu bar = base->snapshot();
  // Only a help entry directly in the bar is moved: File, Help, Edit becomes File, Edit, Help. The
  // snapshot is reordered, never the page's menu.
  if (auto help = m_help_menu.menu.lock()) {
    auto holder = help->holder();
    if (holder && holder->parent() == base) {
      // The help menu's entry goes last, where desktops put it.
      std::stable_partition(bar.items.begin(), bar.items.end(),
                            [&](const platform::PageMenuItem& item) { return item.id != holder->id(); });
    }
  }
  if (auto list = m_window_list_menu.menu.lock()) {
    if (list == base) {
      add_window_list(app, bar.items, window_list);
    } else if (auto holder = list->holder()) {
      // The holder is searched at every level, so the window list may sit in a nested submenu.
      if (auto* shown = find_shown(bar.items, holder->id()))
        add_window_list(app, shown->children, window_list);
    }
  }
  return bar;
}

Result<void> MenuScreens::refresh(platform::App& app, std::string_view label) {
  platform::WindowSystem* system = app.window_system();
  if (!system) return Error{NO_WINDOWS};
  std::vector<std::string> labels;
  if (label.empty()) {
    labels = app.window_labels();
  } else {
    labels.emplace_back(label);
  }
  Result<void> outcome;
  std::weak_ptr<platform::App> weak_app = app.weak_from_this();
  for (const auto& each : labels) {
    std::vector<std::string> window_list;
    // A window without a menu is pushed too, with no bar, so that it learns when its menu was
    // taken away.
    auto bar = bar_for(app, each, window_list);
    std::weak_ptr<Menu> weak_base = base_for(each);
    auto done = system->set_page_menu_bar(
        each, std::move(bar), [weak_app, weak_base, window_list = std::move(window_list)](uint64_t item_id) {
          auto alive = weak_app.lock();
          if (!alive) return;
          // Identifiers from here up are offsets into the labels captured with this bar: the first
          // plus 2 means window_list[2], even if windows have opened or closed since.
          if (item_id >= WINDOW_LIST_FIRST_ID) {
            const uint64_t index = item_id - WINDOW_LIST_FIRST_ID;
            platform::WindowSystem* windows = alive->window_system();
            if (!windows || index >= window_list.size()) return;
            if (platform::WindowControl* window = windows->window(window_list[index])) window->focus();
            return;
          }
          auto base = weak_base.lock();
          if (!base) return;
          if (auto* scripts = script_interface(*alive)) deliver_menu_activation(*scripts, *base, item_id);
        });
    // The first failure is returned, but the remaining windows still get their bars.
    if (!done && outcome) outcome = done;
  }
  return outcome;
}

}  // namespace kesta::scripting
