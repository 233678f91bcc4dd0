#pragma once

// One GTK window as the script interface asks things of it. It belongs to
// the window's entry and goes with it. Main thread only.

#include "platform/window_system.h"

namespace kesta::platform::gtk {

struct WindowEntry;

class GtkWindowControl final : public WindowControl {
 public:
  explicit GtkWindowControl(WindowEntry& entry) : m_entry(entry) {}

  std::string title() const override;
  Result<bool> state(WindowState state) const override;
  int scale_factor() const override;
  ScreenPoint inner_position() const override;
  ScreenPoint outer_position() const override;
  Extent inner_size() const override;
  Extent outer_size() const override;
  std::optional<MonitorInfo> current_monitor() const override;
  ScreenPoint web_view_position() const override;
  Extent web_view_size() const override;

  Result<void> start_dragging() override;
  void maximize() override;
  void unmaximize() override;
  void minimize() override;
  void set_fullscreen(bool fullscreen) override;
  void set_title(const std::string& title) override;
  void resize(Extent size) override;
  Result<void> center() override;
  void close() override;
  void hide() override;
  void show() override;
  void focus() override;
  void set_resizable(bool resizable) override;
  Result<void> set_always_on_top(bool above) override;
  Result<bool> toggle_devtools() override;

 private:
  WindowEntry& m_entry;
};

}  // namespace kesta::platform::gtk
