#pragma once

// A tray that a page made, as the platform shows it: an icon of the page's
// image, the page's menu, a tooltip, a title beside the icon and whether it
// shows at all. The script interface keeps the tray's state and identifier;
// the platform only shows what it is handed, under an identifier of its own
// that no other tray of the run has (the backend's tray included), so page
// trays never replace each other or the backend's.
//
// Nothing a page tray reports goes to the application's menu handlers: its
// menu's activations reach the callback given with the menu, the icon's own
// activation the one given at creation. Destroying the tray takes it off
// the desktop. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/page_menu.h"

namespace kesta::platform {

struct PageTraySpec {
  // The tray host asked the icon itself to act (a click that opens no
  // menu, a middle click), where the host reports one. May be empty.
  std::function<void()> on_clicked;
};

// The largest side of a tray icon: far above what any panel draws.
inline constexpr uint32_t MAX_TRAY_ICON_SIDE = 1024;

class PageTray {
 public:
  virtual ~PageTray() = default;

  // The identifier the tray host knows the tray by ("kesta_page_<n>").
  virtual const std::string& bus_id() const = 0;
  // The image; none shows a transparent one. Fails, keeping the icon it
  // had, when the image is too big or cannot be written for the host.
  virtual Result<void> set_icon(std::optional<MenuIcon> icon) = 0;
  // The menu, a fresh copy each time the page changes it; none empties it.
  // `on_item` hears of each item chosen from this copy.
  virtual void set_menu(std::optional<PageMenu> menu, PageMenuActivated on_item) = 0;
  // Shown by the host when the pointer rests on the icon.
  virtual void set_tooltip(std::optional<std::string> tooltip) = 0;
  // Shown beside the icon, by hosts that show text there.
  virtual void set_title(std::optional<std::string> title) = 0;
  virtual void set_visible(bool visible) = 0;
  // The folder the icon's file goes into for the host to load; none is the
  // shell's private folder. Fails, keeping the folder it had, when the
  // folder is unfit (see check_icon_folder).
  virtual Result<void> set_icon_folder(std::optional<std::string> folder) = 0;
};

}  // namespace kesta::platform
