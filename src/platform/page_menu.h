#pragma once

// A menu that a page made, as the platform shows it: a pop-up, a window's
// menu bar, a tray's menu. The script interface keeps the menu itself and
// hands the platform a fresh copy of it each time it is shown or changes,
// so the platform never holds on to a page's objects.
//
// An activation names the item by the identifier the page knows it by. For
// a check item the platform has already flipped its mark on screen; the
// script interface flips the item's state to match.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/menu.h"

namespace kesta::platform {

// An item's icon: 8-bit RGBA, not premultiplied, row by row, exactly
// width * height * 4 bytes. Shared, because one image may sit on many items.
struct MenuIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::shared_ptr<const std::vector<uint8_t>> rgba;
};

struct PageMenuItem {
  enum class Kind { normal, check, separator, submenu };
  Kind kind = Kind::normal;
  // The item's identifier; separators have one too, but nothing activates
  // them.
  uint64_t id = 0;
  std::string text;
  bool enabled = true;
  // Check items only.
  bool checked = false;
  // Shown beside the text, and a window's menu bar answers it.
  std::optional<Accelerator> accelerator;
  std::optional<MenuIcon> icon;
  // Submenus only.
  std::vector<PageMenuItem> children;
};

struct PageMenu {
  uint64_t id = 0;
  std::vector<PageMenuItem> items;
};

// An item of the menu was chosen. Main thread only.
using PageMenuActivated = std::function<void(uint64_t item_id)>;

}  // namespace kesta::platform
