#pragma once

// The tray that the backend builds with the "set_tray" command.
//
// A later "set_tray" replaces the earlier tray: storing the new handle in
// CURRENT_TRAY releases the old one, and the platform removes a released
// tray's icon and menu handler. So at most one tray icon shows, and every
// selection is reported once.

#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.h"

namespace kesta::channel {

inline constexpr std::string_view TRAY_ID = "kesta_tray";
inline constexpr std::string_view DEFAULT_TRAY_ITEM_ID = "item";
inline constexpr std::string_view TRAY_MENU_ERROR = "Failed to build tray menu: ";
inline constexpr std::string_view TRAY_ERROR = "Failed to build tray: ";

// Holds the handle of the tray built by the last successful set_tray.
class TraySlot {
 public:
  // Stores `tray`; the handle stored before is released after the lock.
  void store(platform::TrayHandle tray);
  platform::TrayHandle current() const;

 private:
  // Guards m_tray. Taken only on the main thread, so never contended.
  mutable std::mutex m_mutex;
  platform::TrayHandle m_tray;
};

extern TraySlot CURRENT_TRAY;

// The menu items of a set_tray payload, with the defaults for every missing
// or malformed member; an item the platform refuses is left out.
std::vector<platform::MenuEntry> tray_menu_items(const nlohmann::json& payload);

// Main thread only. Builds the tray from the payload and makes it the
// current one; failures are sent to the backend as "error" events and leave
// the current tray as it was.
void set_tray(platform::App& app, const nlohmann::json& payload);

}  // namespace kesta::channel
