#pragma once

// How big a window opens: the size and the minimum its description asks
// for, made to fit the work area of the monitor it opens on. A minimum
// larger than the monitor (960x640 logical pixels on a 1920x1200 screen at
// scale 2, which is 960x600) would push the window's bottom off screen.
// Pure logic, in the toolkit's logical pixels; any thread.

namespace kesta::platform {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct WindowFit {
  Size size;
  Size minimum;
  friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

// `frame` is what the window manager's frame is expected to add around the
// client area (its title bar and borders), which must fit too. Nothing is
// ever made smaller than one pixel.
WindowFit fit_window(Size requested, Size minimum, Size work_area, Size frame);

}  // namespace kesta::platform
