#pragma once

// What the window system is asked to open and what it reports of the
// screen, in logical pixels.

#include <optional>
#include <string>

namespace kesta::platform {

// A window with a web view, as a page asked for it; checked before it
// reaches the platform.
struct NewWindowRequest {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> x;
  std::optional<int> y;
};

// A point on the screen, in logical pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
};

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One monitor as the display describes it, in logical pixels.
struct MonitorInfo {
  // The model the monitor reports; none when it reports none.
  std::optional<std::string> name;
  ScreenArea area;
  // The area less the panels and docks of the desktop.
  ScreenArea work_area;
  int scale_factor = 1;
};

}  // namespace kesta::platform
