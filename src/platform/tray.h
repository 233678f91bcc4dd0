#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/shell_config.h"
#include "platform/events.h"
#include "platform/menu.h"

namespace kesta::platform {

using MenuHandler = std::function<void(App&, const MenuEvent&)>;

struct TraySpec {
  std::string id;
  std::vector<MenuEntry> items;  // a flat menu of plain items
  std::optional<std::string> tooltip;
  std::optional<config::Icon> icon;
  // Appended to the application-wide list of menu handlers for as long as the
  // tray lives.
  MenuHandler handler;
};

// A tray icon with its menu. Releasing the last handle removes the icon and
// its menu handler. Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
};

using TrayHandle = std::shared_ptr<Tray>;

}  // namespace kesta::platform
