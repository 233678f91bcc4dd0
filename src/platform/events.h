#pragma once

#include <optional>
#include <string>

namespace kesta::platform {

class App;

// A menu item was activated: in the application menu or in a tray menu.
struct MenuEvent {
  std::string id;
};

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  Resized,
  Moved,
  Maximized,
  Unmaximized,
  FullscreenEntered,
  FullscreenLeft,
  ScaleFactorChanged,
  ThemeChanged,
};

// Whether the desktop asks applications for light or dark colours.
enum class Theme { light, dark };

// What happened to a window. Only the fields of the event's kind are set.
struct WindowEvent {
  WindowEventKind kind;
  // Moved: the outer position (the frame's top-left corner) on the screen,
  // in logical pixels.
  int x = 0;
  int y = 0;
  // Resized: the inner size (the client area), in logical pixels.
  int width = 0;
  int height = 0;
  // ScaleFactorChanged: device pixels per logical pixel.
  int scale_factor = 1;
  // ThemeChanged: the desktop's new preference.
  Theme theme = Theme::light;
};

// The window that an event belongs to.
struct WindowRef {
  std::string label;
  App& app;
};

enum class RunEventKind {
  Ready,          // the loop runs; windows exist and the setup hook has run
  ExitRequested,  // the last window is gone or the application asked to exit
  Exit,           // the loop is ending
};

class RunEvent {
 public:
  RunEvent(RunEventKind kind, std::optional<int> exit_code = std::nullopt)
      : m_kind(kind), m_exit_code(exit_code) {}

  RunEventKind kind() const { return m_kind; }
  std::optional<int> exit_code() const { return m_exit_code; }

  // Only meaningful for ExitRequested: the loop keeps running.
  void prevent_exit() { m_prevented = true; }
  bool exit_prevented() const { return m_prevented; }

 private:
  RunEventKind m_kind;
  std::optional<int> m_exit_code;
  bool m_prevented = false;
};

}  // namespace kesta::platform
