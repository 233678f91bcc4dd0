#pragma once

// The GTK application's windows and the display, for the script interface.
// Main thread only.

#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system.h"

namespace kesta::platform::gtk {

struct WindowEntry;

// The application's windows as the window system reaches them: GtkApp owns
// both, and the window system knows it only through this, so neither is
// built on the other. Main thread only, apart from app_origins().
class AppWindows {
 public:
  // nullptr when there is no such window.
  virtual WindowEntry* entry(std::string_view label) const = 0;
  virtual std::vector<WindowEntry*> entries() const = 0;
  // Opens a window that a page asked for, with its own web view.
  virtual Result<void> open_page_window(const NewWindowRequest& request) = 0;
  // The http origins the shell itself sent windows to (the backend's); any
  // thread.
  virtual std::vector<std::string> app_origins() const = 0;
  // The desktop's light or dark preference.
  virtual Theme theme() const = 0;

 protected:
  ~AppWindows() = default;
};

// A monitor of the display as the toolkit describes it.
using GdkMonitorRef = struct _GdkMonitor;
MonitorInfo describe_monitor(GdkMonitorRef* monitor);

class GtkWindowSystem final : public WindowSystem {
 public:
  explicit GtkWindowSystem(AppWindows& app) : m_app(app) {}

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
  AppWindows& m_app;
};

}  // namespace kesta::platform::gtk
