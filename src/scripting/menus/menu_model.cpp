/*
 * Builds and edits the trees of menus that pages make, keeps them free of loops and limited in
 * depth, and turns them into plain snapshots for the platform. Ownership runs downward through
 * shared pointers, from a menu to its items and from an item to its submenu, while the links back
 * up are weak. An insertion checks first, then links both ends, then reports upward: a menu calls
 * its listeners and passes the news to the item that holds it. Listeners run within the edit, so
 * the tree must be complete before they are called.
 */
#include "scripting/menus/menu_model.h"

#include <algorithm>

namespace kesta::scripting {

namespace {

platform::PageMenuItem::Kind platform_kind(MenuItemKind kind) {
  switch (kind) {
    case MenuItemKind::normal:
      return platform::PageMenuItem::Kind::normal;
    case MenuItemKind::check:
      return platform::PageMenuItem::Kind::check;
    case MenuItemKind::separator:
      return platform::PageMenuItem::Kind::separator;
    case MenuItemKind::submenu:
      return platform::PageMenuItem::Kind::submenu;
  }
  return platform::PageMenuItem::Kind::normal;
}

std::string menu_name(const Menu& menu) { return "menu " + std::to_string(menu.id()); }
std::string item_name(const MenuItem& item) { return "item " + std::to_string(item.id()); }

// The recursion ends because insert() refuses loops and limits the nesting.
void snapshot_items(const std::vector<std::shared_ptr<MenuItem>>& items,
                    std::vector<platform::PageMenuItem>& into) {
  into.reserve(items.size());
  for (const auto& item : items) {
    platform::PageMenuItem shown;
    shown.kind = platform_kind(item->kind());
    shown.id = item->id();
    shown.text = item->text();
    shown.enabled = item->enabled();
    shown.checked = item->checked();
    shown.accelerator = item->accelerator();
    // The pointer to the pixels shares ownership of the whole image, so a snapshot can still use
    // them after the item gets another icon.
    if (const auto& icon = item->icon()) {
      // The pixels are shared with the image, not copied.
      shown.icon = platform::MenuIcon{icon->width(), icon->height(),
                                      std::shared_ptr<const std::vector<uint8_t>>(icon, &icon->rgba())};
    }
    if (const auto& submenu = item->submenu()) snapshot_items(submenu->items(), shown.children);
    into.push_back(std::move(shown));
  }
}

}  // namespace

MenuItem::MenuItem(MenuItemKind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

MenuItem::~MenuItem() = default;

Result<void> MenuItem::attach_submenu(const std::shared_ptr<Menu>& submenu,
                                      const std::shared_ptr<MenuItem>& self) {
  if (m_kind != MenuItemKind::submenu) return Error{"only a submenu item takes a submenu"};
  // The holder is known weakly, so a menu whose submenu item was destroyed can be attached again.
  if (auto holder = submenu->holder(); holder && holder.get() != this) {
    return Error{menu_name(*submenu) + " is the submenu of " + item_name(*holder) + " already"};
  }
  // Only this direction owns; an owning pointer back would form a cycle that keeps both alive.
  m_submenu = submenu;
  submenu->m_holder = self;
  return {};
}

// Climbs by turns with Menu::changed() until a menu has no holder or an item has no parent.
void MenuItem::changed() const {
  if (auto parent = m_parent.lock()) parent->changed();
}

void MenuItem::set_text(std::string text) {
  m_text = std::move(text);
  changed();
}

void MenuItem::set_enabled(bool enabled) {
  m_enabled = enabled;
  changed();
}

Result<void> MenuItem::set_checked(bool checked) {
  if (m_kind != MenuItemKind::check) return Error{item_name(*this) + " is not a check item"};
  m_checked = checked;
  changed();
  return {};
}

void MenuItem::set_accelerator(std::optional<platform::Accelerator> accelerator) {
  m_accelerator = std::move(accelerator);
  changed();
}

void MenuItem::set_icon(std::shared_ptr<const Image> icon) {
  m_icon = std::move(icon);
  changed();
}

// Weak pointers to this menu no longer lock here, so a listener that rebuilds a bar finds the menu
// absent.
Menu::~Menu() {
  // The items stay with their other holders; they are simply in no menu.
  notify(MenuChange::gone);
}

// For a menu two submenus below the top, the count starts at 1 and grows by one for each menu
// found above, giving 3. A holder that sits in no menu ends the climb.
size_t Menu::depth_from_top() const {
  size_t depth = 1;
  for (auto holder = m_holder.lock(); holder;) {
    auto parent = holder->parent();
    if (!parent) break;
    ++depth;
    holder = parent->m_holder.lock();
  }
  return depth;
}

size_t Menu::height() const {
  size_t below = 0;
  for (const auto& item : m_items) {
    if (item->submenu()) below = std::max(below, item->submenu()->height());
  }
  return below + 1;
}

Result<void> Menu::insert(const std::shared_ptr<MenuItem>& item, size_t position,
                          const std::shared_ptr<Menu>& self) {
  if (position > m_items.size()) {
    return Error{"\"position\" must be from 0 to " + std::to_string(m_items.size())};
  }
  if (auto parent = item->parent()) {
    return Error{item_name(*item) + " is in " + menu_name(*parent) + " already; remove it there first"};
  }
  if (m_items.size() >= MAX_MENU_ITEMS) {
    return Error{"a menu holds at most " + std::to_string(MAX_MENU_ITEMS) + " items"};
  }
  // Only an item with a submenu can close a loop or deepen the tree.
  if (const auto& submenu = item->submenu()) {
    // The item's submenu must not be this menu or one above it.
    for (const Menu* above = this; above;) {
      if (above == submenu.get()) return Error{"a menu cannot hold itself, not even through its submenus"};
      auto holder = above->m_holder.lock();
      auto parent = holder ? holder->parent() : nullptr;
      above = parent.get();
    }
    // With a limit of 16, a menu at depth 15 takes a submenu of height 1 (16 in all) but not one
    // of height 2 (17).
    if (depth_from_top() + submenu->height() > MAX_MENU_DEPTH) {
      return Error{"menus nest at most " + std::to_string(MAX_MENU_DEPTH) + " deep"};
    }
  }
  // A position equal to the number of items appends. Both links are set before changed(), whose
  // listeners may take a snapshot at once.
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position), item);
  item->m_parent = self;
  changed();
  return {};
}

bool Menu::remove(const MenuItem& item) {
  auto it =
      std::find_if(m_items.begin(), m_items.end(), [&](const auto& entry) { return entry.get() == &item; });
  if (it == m_items.end()) return false;
  // Kept until the watchers heard of it: the table may hold no other
  // reference to the item.
  auto taken = *it;
  m_items.erase(it);
  taken->m_parent.reset();
  changed();
  return true;
}

// Searches depth first, in the order shown, so nested items are found from the top menu too.
std::shared_ptr<MenuItem> Menu::find_item(ResourceId id) const {
  for (const auto& item : m_items) {
    if (item->id() == id) return item;
    if (item->submenu()) {
      if (auto found = item->submenu()->find_item(id)) return found;
    }
  }
  return nullptr;
}

std::optional<MenuActivation> Menu::activate(ResourceId item_id) {
  auto item = find_item(item_id);
  if (!item || !item->enabled()) return std::nullopt;
  switch (item->kind()) {
    case MenuItemKind::separator:
    case MenuItemKind::submenu:
      return std::nullopt;
    case MenuItemKind::check: {
      // The flip tells the watchers before this returns, so what they rebuild shows the new state
      // already.
      const bool now = !item->checked();
      (void)item->set_checked(now);
      return MenuActivation{item_id, now};
    }
    case MenuItemKind::normal:
      break;
  }
  return MenuActivation{item_id, std::nullopt};
}

platform::PageMenu Menu::snapshot() const {
  platform::PageMenu menu;
  menu.id = m_id;
  snapshot_items(m_items, menu.items);
  return menu;
}

MenuWatch Menu::watch(MenuListener listener) {
  auto shared = std::make_shared<MenuListener>(std::move(listener));
  // Dropped watches leave expired entries behind; they are cleared here, when the next watch is
  // made.
  std::erase_if(m_listeners, [](const auto& weak) { return weak.expired(); });
  m_listeners.push_back(shared);
  return MenuWatch(std::move(shared));
}

void Menu::notify(MenuChange change) const {
  // Taken first: a listener may make or drop watches.
  std::vector<std::shared_ptr<MenuListener>> listeners;
  // The strong references also keep a listener alive while it runs, even if it drops its own
  // watch.
  for (const auto& weak : m_listeners) {
    if (auto listener = weak.lock()) listeners.push_back(std::move(listener));
  }
  for (const auto& listener : listeners) (*listener)(change);
}

void Menu::changed() const {
  notify(MenuChange::changed);
  if (auto holder = m_holder.lock()) holder->changed();
}

}  // namespace kesta::scripting
