/*
 * Carries out a page's tray requests on the one IndicatorTray it owns, passing the indicator's
 * errors back and refilling its existing menu shell instead of swapping in another.
 */
#include "platform/gtk/gtk_page_tray.h"

#include <gtk/gtk.h>

#include <span>
#include <utility>

#include "platform/gtk/page_menu_widgets.h"

namespace kesta::platform::gtk {

Result<std::unique_ptr<PageTray>> GtkPageTray::create(std::string bus_id, PageTraySpec spec) {
  IndicatorTray::Options options;
  options.id = std::move(bus_id);
  // Each page tray's identifier is used once a run, so its icon files are
  // its own to remove.
  options.removes_its_icons = true;
  options.on_clicked = std::move(spec.on_clicked);
  auto indicator = IndicatorTray::create(std::move(options));
  if (!indicator) return indicator.error();
  return std::unique_ptr<PageTray>(std::make_unique<GtkPageTray>(std::move(*indicator)));
}

Result<void> GtkPageTray::set_icon(std::optional<MenuIcon> icon) {
  if (!icon) return m_indicator->set_icon(std::nullopt);
  if (!icon->rgba) return Error{"the tray icon has no pixels"};
  // The span only borrows the pixels that icon keeps alive, so it must not be used after this
  // function returns.
  config::Icon pixels{std::span<const uint8_t>(*icon->rgba), icon->width, icon->height};
  return m_indicator->set_icon(pixels);
}

void GtkPageTray::set_menu(std::optional<PageMenu> menu, PageMenuActivated on_item) {
  GtkMenuShell* shell = m_indicator->menu();
  if (!shell) return;
  // Clearing comes first, so a new menu replaces the old items instead of following them, and a
  // null menu leaves the shell empty.
  clear_menu_shell(shell);
  if (menu) append_page_menu_items(shell, menu->items, std::move(on_item));
}

}  // namespace kesta::platform::gtk
