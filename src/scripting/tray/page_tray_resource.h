#pragma once

// A tray that a page made, held as a resource of its document: the tray on
// the desktop, the page's identifier for it, and the page menu it shows.
//
// The tray holds its menu weakly: a menu the page closes leaves the tray
// with an empty menu, and the tray never keeps another document's objects
// alive. The menu on the desktop is a copy, made again after each change to
// the menu or anything in it. What the user does with the tray is told to
// the owning document alone: "menu:item_clicked" for an item of its menu,
// with the tray's identifier beside the menu's, and "tray:clicked" for the
// icon itself. Destroying the resource takes the tray off the desktop.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/page_tray.h"
#include "scripting/menus/menu_model.h"

namespace kesta::scripting {

inline constexpr std::string_view TRAY_CLICKED_EVENT = "tray:clicked";

class PageTrayResource : public std::enable_shared_from_this<PageTrayResource> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Makes the tray on the desktop for the document `owner`, as `tray_id`.
  static Result<std::shared_ptr<PageTrayResource>> create(platform::App& app, std::string tray_id,
                                                          MenuOwner owner);

  PageTrayResource(Key, std::weak_ptr<platform::App> app, std::string tray_id, MenuOwner owner);
  ~PageTrayResource();
  PageTrayResource(const PageTrayResource&) = delete;
  PageTrayResource& operator=(const PageTrayResource&) = delete;

  const std::string& tray_id() const { return m_tray_id; }
  const MenuOwner& owner() const { return m_owner; }
  platform::PageTray& desktop() { return *m_desktop; }

  // Shows `menu` (none: an empty menu) from now on, following its changes.
  void show_menu(const std::shared_ptr<Menu>& menu);

  // Runs `on_release` as the resource goes (once), for the record of the
  // document's trays.
  void on_release(std::function<void()> on_release) { m_on_release = std::move(on_release); }

 private:
  void refresh_menu();
  void item_chosen(uint64_t item_id);
  void icon_clicked();
  void emit(std::string_view event, const nlohmann::json& payload);

  std::weak_ptr<platform::App> m_app;
  std::string m_tray_id;
  MenuOwner m_owner;
  std::function<void()> m_on_release;
  std::weak_ptr<Menu> m_menu;
  MenuWatch m_menu_watch;
  // Declared last, so that it leaves the desktop before the rest goes.
  std::unique_ptr<platform::PageTray> m_desktop;
};

}  // namespace kesta::scripting
