#pragma once

// The keys a desktop app answers itself, beside its menus: zoom, full
// screen, print and find in page. They reach the shell only after the page
// left them alone (a page that calls preventDefault() on the keydown keeps
// the key), so an editor in the page may take any of them for its own.
// Pure logic; any thread.

#include <optional>
#include <string_view>

namespace kesta::platform {

enum class WindowKeyAction { zoom_in, zoom_out, zoom_reset, toggle_fullscreen, print, find };

struct KeyPress {
  // The key's name as X and GDK name key symbols ("plus", "KP_Add", "F11",
  // "p"), of the symbol the layout gives with the modifiers held.
  std::string_view key;
  bool control = false;
  bool shift = false;
  bool alt = false;
  // The Super or Meta key, which belongs to the desktop.
  bool super = false;
};

// What the window does for the key; nothing for every other key.
std::optional<WindowKeyAction> window_key_action(const KeyPress& press);

// The steps of the page zoom, as browsers offer them, and the step that
// comes after `level` in either direction; the ends stay where they are.
inline constexpr double ZOOM_STEPS[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
double zoom_in_from(double level);
double zoom_out_from(double level);

// The level after `action` (one of the three zoom actions) from `level`.
double zoom_after(WindowKeyAction action, double level);

}  // namespace kesta::platform
