#pragma once

// A page's tray on the desktop: an IndicatorTray under an identifier of its
// own, whose menu is the page's, rebuilt in place whenever the page changes
// it. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/indicator_tray.h"
#include "platform/page_tray.h"

namespace kesta::platform::gtk {

class GtkPageTray final : public PageTray {
 public:
  // Shows an empty tray with a transparent icon as `bus_id`.
  static Result<std::unique_ptr<PageTray>> create(std::string bus_id, PageTraySpec spec);

  explicit GtkPageTray(std::unique_ptr<IndicatorTray> indicator) : m_indicator(std::move(indicator)) {}

  const std::string& bus_id() const override { return m_indicator->id(); }
  Result<void> set_icon(std::optional<MenuIcon> icon) override;
  void set_menu(std::optional<PageMenu> menu, PageMenuActivated on_item) override;
  void set_tooltip(std::optional<std::string> tooltip) override { m_indicator->set_title(tooltip); }
  void set_title(std::optional<std::string> title) override { m_indicator->set_label(title); }
  void set_visible(bool visible) override { m_indicator->set_visible(visible); }
  Result<void> set_icon_folder(std::optional<std::string> folder) override {
    return m_indicator->set_icon_folder(std::move(folder));
  }

 private:
  std::unique_ptr<IndicatorTray> m_indicator;
};

}  // namespace kesta::platform::gtk
