#include "platform/window_keys.h"

#include <cmath>

namespace kesta::platform {

namespace {

// Two levels this close are the same step: a level may come back from the
// engine rounded.
constexpr double SAME_STEP = 0.005;

bool is_any(std::string_view key, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    if (key == name) return true;
  }
  return false;
}

}  // namespace

std::optional<WindowKeyAction> window_key_action(const KeyPress& press) {
  // The desktop's own shortcuts and the third-level keys of a layout are
  // never the window's.
  if (press.super || press.alt) return std::nullopt;
  if (!press.control) {
    if (press.key == "F11" && !press.shift) return WindowKeyAction::toggle_fullscreen;
    return std::nullopt;
  }
  // Control-plus is typed with Shift on many layouts, and Control-equals
  // is the same key without it; the keypad has its own.
  if (is_any(press.key, {"plus", "equal", "KP_Add"})) return WindowKeyAction::zoom_in;
  if (is_any(press.key, {"minus", "underscore", "KP_Subtract"})) return WindowKeyAction::zoom_out;
  if (press.shift) return std::nullopt;
  if (is_any(press.key, {"0", "KP_0", "KP_Insert"})) return WindowKeyAction::zoom_reset;
  if (is_any(press.key, {"p", "P"})) return WindowKeyAction::print;
  if (is_any(press.key, {"f", "F"})) return WindowKeyAction::find;
  return std::nullopt;
}

double zoom_in_from(double level) {
  for (double step : ZOOM_STEPS) {
    if (step > level + SAME_STEP) return step;
  }
  return std::max(level, std::end(ZOOM_STEPS)[-1]);
}

double zoom_out_from(double level) {
  for (auto it = std::rbegin(ZOOM_STEPS); it != std::rend(ZOOM_STEPS); ++it) {
    if (*it < level - SAME_STEP) return *it;
  }
  return std::min(level, ZOOM_STEPS[0]);
}

double zoom_after(WindowKeyAction action, double level) {
  switch (action) {
    case WindowKeyAction::zoom_in:
      return zoom_in_from(level);
    case WindowKeyAction::zoom_out:
      return zoom_out_from(level);
    case WindowKeyAction::zoom_reset:
      return 1.0;
    default:
      return level;
  }
}

}  // namespace kesta::platform
