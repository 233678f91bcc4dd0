#pragma once

// The menus that pages make: menus, and items (normal, check, separator,
// submenu) with their text, enabled and checked state, shortcut and icon.
//
// Menus and items are resources of the document that made them (see
// ResourceTable); the table holds them, and a menu holds its items. What is
// on screen (a pop-up, a window's menu bar, a tray's menu) is never these
// objects but a snapshot() of a menu, made again whenever a watcher hears of
// a change.
//
// The menus form a forest, so that a snapshot is as big as the items the page
// made and never loops: an item sits in at most one menu at a time, a menu is
// the submenu of at most one item, no menu holds itself through its
// submenus, and menus nest at most MAX_MENU_DEPTH deep. The operations that
// would break one of these fail with a reason and change nothing.
//
// Main thread only, like the resource table.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/menu.h"
#include "platform/page_menu.h"
#include "scripting/images/image.h"
#include "scripting/resources/resource_table.h"

namespace kesta::scripting {

// Deep enough for any menu a person can find their way through, and shallow
// enough that building the native menus never runs out of stack.
inline constexpr size_t MAX_MENU_DEPTH = 16;
// Entries of one menu.
inline constexpr size_t MAX_MENU_ITEMS = 1000;

enum class MenuItemKind { normal, check, separator, submenu };

// The document that made a menu or item, and its window: activations are told
// to that document alone.
struct MenuOwner {
  std::string window_label;
  std::string document;
};

class Menu;

class MenuItem {
 public:
  // A submenu item takes `submenu`, which must be the submenu of no other
  // item (attach_submenu() checks that); other kinds take none.
  MenuItem(MenuItemKind kind, std::string text);
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  // Makes `submenu` the one of this submenu item. Fails when it is another
  // item's submenu already. Once, right after the item is made.
  Result<void> attach_submenu(const std::shared_ptr<Menu>& submenu, const std::shared_ptr<MenuItem>& self);

  // The identifier the page knows the item by; set once it is held.
  ResourceId id() const { return m_id; }
  void set_id(ResourceId id) { m_id = id; }

  MenuItemKind kind() const { return m_kind; }
  const std::string& text() const { return m_text; }
  bool enabled() const { return m_enabled; }
  // False for every kind but check items.
  bool checked() const { return m_checked; }
  const std::optional<platform::Accelerator>& accelerator() const { return m_accelerator; }
  const std::shared_ptr<const Image>& icon() const { return m_icon; }
  const std::shared_ptr<Menu>& submenu() const { return m_submenu; }

  // Each change tells the watchers of every menu above the item.
  void set_text(std::string text);
  void set_enabled(bool enabled);
  // Check items only.
  Result<void> set_checked(bool checked);
  void set_accelerator(std::optional<platform::Accelerator> accelerator);
  void set_icon(std::shared_ptr<const Image> icon);

  // The menu that holds the item now; null when none does.
  std::shared_ptr<Menu> parent() const { return m_parent.lock(); }

 private:
  friend class Menu;
  void changed() const;

  ResourceId m_id = 0;
  MenuItemKind m_kind;
  std::string m_text;
  bool m_enabled = true;
  bool m_checked = false;
  std::optional<platform::Accelerator> m_accelerator;
  std::shared_ptr<const Image> m_icon;
  std::shared_ptr<Menu> m_submenu;
  std::weak_ptr<Menu> m_parent;
};

enum class MenuChange {
  // The menu, one of its items, or anything below them changed.
  changed,
  // The menu is being destroyed; the watcher must not look at it.
  gone,
};
using MenuListener = std::function<void(MenuChange)>;

// Hears of a menu's changes while it is kept; dropping it ends the watch.
class MenuWatch {
 public:
  MenuWatch() = default;
  explicit operator bool() const { return m_listener != nullptr; }

 private:
  friend class Menu;
  explicit MenuWatch(std::shared_ptr<MenuListener> listener) : m_listener(std::move(listener)) {}
  std::shared_ptr<MenuListener> m_listener;
};

// What an activation did: the item, and for a check item its new state.
struct MenuActivation {
  ResourceId item = 0;
  std::optional<bool> checked;
};

class Menu {
 public:
  explicit Menu(MenuOwner owner) : m_owner(std::move(owner)) {}
  // Tells its watchers that it is gone, so that what shows it goes too.
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  ResourceId id() const { return m_id; }
  void set_id(ResourceId id) { m_id = id; }
  const MenuOwner& owner() const { return m_owner; }

  const std::vector<std::shared_ptr<MenuItem>>& items() const { return m_items; }

  // Puts `item` at `position` (0 to the number of items). Fails, changing
  // nothing, when the item sits in a menu already, when it would make the
  // menu hold itself or nest too deep, or when the menu is full. `self` is
  // this menu's own shared pointer, which the item keeps weakly.
  Result<void> insert(const std::shared_ptr<MenuItem>& item, size_t position,
                      const std::shared_ptr<Menu>& self);
  // Takes `item` out; false when it is not an entry of this menu.
  bool remove(const MenuItem& item);

  // The item `id` among this menu's entries and their submenus.
  std::shared_ptr<MenuItem> find_item(ResourceId id) const;

  // An item the user chose, by identifier: a check item's state flips
  // first. Nothing, and no change, when the item is not in the menu or
  // cannot be chosen now (a separator, a submenu, a disabled item).
  std::optional<MenuActivation> activate(ResourceId item_id);

  // The menu as the platform shows it.
  platform::PageMenu snapshot() const;

  // Calls `listener` after every change to the menu or anything in it, and
  // once with MenuChange::gone as it is destroyed, for as long as the watch
  // is kept. The listener may make and drop watches, but must not change
  // menus while it hears of a change.
  [[nodiscard]] MenuWatch watch(MenuListener listener);

  // The submenu item that holds this menu; null when none does.
  std::shared_ptr<MenuItem> holder() const { return m_holder.lock(); }

 private:
  friend class MenuItem;
  void changed() const;
  void notify(MenuChange change) const;
  // How many menus this one and those above it make, and how deep the
  // submenus below it go (1 for a menu with no submenus).
  size_t depth_from_top() const;
  size_t height() const;

  ResourceId m_id = 0;
  MenuOwner m_owner;
  std::vector<std::shared_ptr<MenuItem>> m_items;
  std::weak_ptr<MenuItem> m_holder;
  std::vector<std::weak_ptr<MenuListener>> m_listeners;
};

}  // namespace kesta::scripting
