#pragma once

// The GTK application's windows and the display, for the script interface.
// Main thread only.

#include "platform/window_system.h"

namespace kesta::platform::gtk {

class GtkApp;

// A monitor of the display as the toolkit describes it.
using GdkMonitorRef = struct _GdkMonitor;
MonitorInfo describe_monitor(GdkMonitorRef* monitor);

class GtkWindowSystem final : public WindowSystem {
 public:
  explicit GtkWindowSystem(GtkApp& app) : m_app(app) {}

  WindowControl* window(std::string_view label) override;
  Result<void> open_page_window(const NewWindowRequest& request) override;
  std::vector<std::string> app_origins() const override;
  Theme theme() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  Result<ScreenPoint> cursor_position() const override;
  Result<std::string> runtime_version() const override;
  Result<void> popup_menu(std::string_view label, PageMenu menu, std::optional<ContentPoint> at,
                          PageMenuActivated on_item) override;
  void dismiss_popup_menu(uint64_t menu_id) override;
  Result<void> set_page_menu_bar(std::string_view label, std::optional<PageMenu> menu,
                                 PageMenuActivated on_item) override;

 private:
  GtkApp& m_app;
};

}  // namespace kesta::platform::gtk
