/*
 * Turns a set_tray payload into menu entries, a menu and then a tray, whose handle ends up in
 * CURRENT_TRAY. A failure to build the menu or the tray sends an "error" event and returns before
 * the store, which is why the earlier tray survives. Selections travel back as "tray_menu_click"
 * events carrying the entry's id.
 */
#include "channel/tray.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_member.h"
#include "channel/events.h"

namespace kesta::channel {

TraySlot CURRENT_TRAY;

void TraySlot::store(platform::TrayHandle tray) {
  {
    std::lock_guard lock(m_mutex);
    m_tray.swap(tray);
  }
  // `tray` now holds the previous handle; releasing it here, outside the
  // lock, removes the previous icon and its handler.
}

platform::TrayHandle TraySlot::current() const {
  std::lock_guard lock(m_mutex);
  return m_tray;
}

namespace {

void send_error(std::string_view prefix, const std::string& text) {
  std::string message(prefix);
  message += text;
  send_channel_event("error", nlohmann::json{{"message", std::move(message)}});
}

void tray_menu_handler(platform::App&, const platform::MenuEvent& event) {
  send_channel_event("tray_menu_click", nlohmann::json{{"id", event.id}});
}

}  // namespace

std::vector<platform::MenuEntry> tray_menu_items(const nlohmann::json& payload) {
  std::vector<platform::MenuEntry> items;
  const auto* elements = json_member(payload, "items");
  // A missing or non-array "items" gives an empty list, from which set_tray still tries to build a
  // menu.
  if (elements == nullptr || !elements->is_array()) return items;
  for (const auto& element : *elements) {
    std::string id = string_member(element, "id").value_or(std::string(DEFAULT_TRAY_ITEM_ID));
    // Falls back to the id resolved just above: {"id":"quit"} is labelled "quit", and {} gets
    // "item" for both.
    std::string label = string_member(element, "label").value_or(id);
    auto item = platform::make_menu_item(std::move(id), std::move(label), platform::Availability::Enabled,
                                         std::nullopt);
    if (item) items.push_back(std::move(*item));
  }
  return items;
}

void set_tray(platform::App& app, const nlohmann::json& payload) {
  auto menu = platform::make_menu(tray_menu_items(payload));
  if (!menu) {
    send_error(TRAY_MENU_ERROR, menu.error().message);
    return;
  }
  platform::TraySpec spec;
  spec.id = std::string(TRAY_ID);
  spec.items = std::move(menu->entries);
  spec.tooltip = string_member(payload, "tooltip");
  spec.icon = app.default_window_icon();
  spec.handler = tray_menu_handler;
  // CURRENT_TRAY still holds the previous handle during this call, and that tray was given the
  // same TRAY_ID.
  auto tray = app.create_tray(std::move(spec));
  if (!tray) {
    send_error(TRAY_ERROR, tray.error().message);
    return;
  }
  CURRENT_TRAY.store(std::move(*tray));
}

}  // namespace kesta::channel
