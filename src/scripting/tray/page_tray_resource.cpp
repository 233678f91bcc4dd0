/*
 * Links a page's tray on the desktop with the menu it shows and the document that made it. Menu
 * changes arrive through a watch and go out as a fresh snapshot; clicks come back from the desktop
 * and leave through emit() for the owning document. The callbacks hold the resource weakly, so one
 * that comes late does nothing.
 */
#include "scripting/tray/page_tray_resource.h"

#include <utility>

#include "scripting/menus/menu_activation.h"
#include "scripting/script_interface.h"

namespace kesta::scripting {

Result<std::shared_ptr<PageTrayResource>> PageTrayResource::create(platform::App& app, std::string tray_id,
                                                                   MenuOwner owner) {
  // Key is private, so only create() can call the constructor, which must be public for
  // make_shared. The object has to live in a shared_ptr for weak_from_this() to work in
  // show_menu() and refresh_menu().
  auto resource =
      std::make_shared<PageTrayResource>(Key{}, app.weak_from_this(), std::move(tray_id), std::move(owner));
  // The desktop may report a click from a later turn of the loop, when the
  // resource may be gone.
  std::weak_ptr<PageTrayResource> weak = resource;
  platform::PageTraySpec spec;
  spec.on_clicked = [weak] {
    if (auto self = weak.lock()) self->icon_clicked();
  };
  auto desktop = app.create_page_tray(std::move(spec));
  // On failure the half-made resource goes here, so a caller gets only one whose m_desktop is set.
  if (!desktop) return desktop.error();
  resource->m_desktop = std::move(*desktop);
  return resource;
}

PageTrayResource::PageTrayResource(Key, std::weak_ptr<platform::App> app, std::string tray_id,
                                   MenuOwner owner)
    : m_app(std::move(app)), m_tray_id(std::move(tray_id)), m_owner(std::move(owner)) {}

PageTrayResource::~PageTrayResource() {
  // Runs while the members are still whole; m_desktop goes after it.
  if (m_on_release) m_on_release();
}

void PageTrayResource::show_menu(const std::shared_ptr<Menu>& menu) {
  // The former menu's watch is given up first: a "gone" from that menu would otherwise clear
  // m_menu when it already holds the new one.
  m_menu_watch = {};
  m_menu = menu;
  if (menu) {
    std::weak_ptr<PageTrayResource> weak = weak_from_this();
    m_menu_watch = menu->watch([weak](MenuChange change) {
      auto self = weak.lock();
      if (!self) return;
      if (change == MenuChange::gone) {
        // The menu is on its way out and must not be looked at.
        self->m_menu.reset();
        self->m_desktop->set_menu(std::nullopt, {});
        return;
      }
      self->refresh_menu();
    });
  }
  refresh_menu();
}

void PageTrayResource::refresh_menu() {
  auto menu = m_menu.lock();
  if (!menu) {
    m_desktop->set_menu(std::nullopt, {});
    return;
  }
  std::weak_ptr<PageTrayResource> weak = weak_from_this();
  m_desktop->set_menu(menu->snapshot(), [weak](uint64_t item_id) {
    if (auto self = weak.lock()) self->item_chosen(item_id);
  });
}

void PageTrayResource::item_chosen(uint64_t item_id) {
  // The desktop shows a copy, so a click may name an item of a menu that has closed since; it is
  // dropped.
  auto menu = m_menu.lock();
  if (!menu) return;
  // Flips a check item first, so the page reads the new state.
  auto activation = menu->activate(item_id);
  if (!activation) return;
  emit(MENU_ITEM_CLICKED_EVENT,
       {{"menu", menu->id()},
        {"item", activation->item},
        {"checked", activation->checked ? nlohmann::json(*activation->checked) : nlohmann::json(nullptr)},
        {"tray", m_tray_id}});
}

void PageTrayResource::icon_clicked() { emit(TRAY_CLICKED_EVENT, {{"tray", m_tray_id}}); }

void PageTrayResource::emit(std::string_view event, const nlohmann::json& payload) {
  auto app = m_app.lock();
  if (!app) return;
  // Copies: the page's answer may drop this very tray.
  const MenuOwner owner = m_owner;
  if (auto* scripts = script_interface(*app)) {
    scripts->emit_to_document(event, payload, owner.window_label, owner.document);
  }
}

}  // namespace kesta::scripting
