#pragma once

// The trays of the headless platform: what a fake desktop shows of the
// shell's tray and of pages' trays, and the handles that keep them there.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.h"

namespace kesta::platform::headless {

// What a tray looked like when it was created, and whether it still exists.
struct TrayRecord {
  TraySpec spec;
  bool alive = true;
};

// A page's tray as the fake desktop shows it now; `alive` turns false when
// the tray is destroyed. The test plays the user with choose() and click().
struct PageTrayRecord {
  std::string bus_id;
  std::optional<MenuIcon> icon;
  std::optional<PageMenu> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<std::string> icon_folder;
  bool visible = true;
  bool alive = true;
  PageMenuActivated on_item;
  std::function<void()> on_clicked;

  // The user chose the item `item_id` of the menu shown.
  void choose(uint64_t item_id) const {
    if (alive && on_item) on_item(item_id);
  }
  // The tray host asked the icon itself to act.
  void click() const {
    if (alive && on_clicked) on_clicked();
  }
};

// The shell's tray shown in `record`; the last handle's release marks it
// gone and removes its menu handler (`handler_key`, 0 for none) from `app`.
TrayHandle make_tray(std::weak_ptr<App> app, std::shared_ptr<TrayRecord> record, uint64_t handler_key);

// A page's tray shown in `record`, with the checks the desktop's tray makes.
std::unique_ptr<PageTray> make_page_tray(std::shared_ptr<PageTrayRecord> record);

}  // namespace kesta::platform::headless
