#pragma once

// The window system as the script interface sees it: the windows by label,
// what each can tell of itself and do, and the screen.
//
// Each call does one plain thing on the desktop; what a page may ask, how
// its arguments are read and what it is answered is decided above. Where
// the desktop cannot do or tell something (a Wayland compositor keeps the
// stacking and the minimised state to itself), the call fails with a
// reason the page can be given. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/events.h"
#include "platform/page_menu.h"
#include "platform/window_types.h"

namespace kesta::platform {

// What a window can be asked whether it is.
enum class WindowState {
  fullscreen,
  maximized,
  minimized,
  focused,
  decorated,
  resizable,
  maximizable,
  minimizable,
  closable,
  // Shown, minimised or not; false after hide().
  visible,
  enabled,
  always_on_top,
};

// A point of a window's content (its web view), in logical pixels.
struct ContentPoint {
  int x = 0;
  int y = 0;
};

struct Extent {
  int width = 0;
  int height = 0;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual std::string title() const = 0;
  virtual Result<bool> state(WindowState state) const = 0;
  virtual int scale_factor() const = 0;
  // The content's top-left corner on the screen, and the frame's.
  virtual ScreenPoint inner_position() const = 0;
  virtual ScreenPoint outer_position() const = 0;
  virtual Extent inner_size() const = 0;
  virtual Extent outer_size() const = 0;
  // The monitor the window is on; none when it was never on screen.
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  // The web view's place in the window and its size.
  virtual ScreenPoint web_view_position() const = 0;
  virtual Extent web_view_size() const = 0;

  // Moves the window with the pointer while the primary button that began
  // it is still held; fails when none is.
  virtual Result<void> start_dragging() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void set_title(const std::string& title) = 0;
  // The window manager answers with a configure event: "window:resized"
  // tells the page when the new size is there.
  virtual void resize(Extent size) = 0;
  virtual Result<void> center() = 0;
  // Later, from a fresh turn of the loop: the page that asks may be the one
  // that goes.
  virtual void close() = 0;
  virtual void hide() = 0;
  virtual void show() = 0;
  // Shows, restores and raises the window and asks for the keyboard focus.
  virtual void focus() = 0;
  virtual void set_resizable(bool resizable) = 0;
  virtual Result<void> set_always_on_top(bool above) = 0;
  // Opens the web inspector, or closes it; whether it is open now.
  virtual Result<bool> toggle_devtools() = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The window `label`; nullptr when there is none.
  virtual WindowControl* window(std::string_view label) = 0;
  // Opens a window with a web view on `request.url`.
  virtual Result<void> open_page_window(const NewWindowRequest& request) = 0;
  // The origins the shell itself sent its windows to (the backend's).
  virtual std::vector<std::string> app_origins() const = 0;
  // The desktop's light or dark preference.
  virtual Theme theme() const = 0;

  virtual std::vector<MonitorInfo> monitors() const = 0;
  // None where the display marks none.
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual Result<ScreenPoint> cursor_position() const = 0;

  // The web engine's version.
  virtual Result<std::string> runtime_version() const = 0;

  // Pages' menus. A window system without them refuses; the GTK one has
  // them, and the tests' fakes may.
  //
  // Shows `menu` as a context menu over the window `label`: at `at` in its
  // content, else at the pointer. Choosing an item calls `on_item`; the
  // pop-up goes when an item is chosen, when it is dismissed, or when
  // dismiss_popup_menu() names its menu.
  virtual Result<void> popup_menu(std::string_view label, PageMenu menu, std::optional<ContentPoint> at,
                                  PageMenuActivated on_item);
  // Closes the pop-up of the menu `menu_id`, wherever it shows; nothing
  // when none does.
  virtual void dismiss_popup_menu(uint64_t menu_id);
  // Puts `menu`'s items into the menu bar of the window `label`, after the
  // shell's own menus, in place of what pages put there before; none takes
  // them away.
  virtual Result<void> set_page_menu_bar(std::string_view label, std::optional<PageMenu> menu,
                                         PageMenuActivated on_item);
};

inline constexpr char NO_PAGE_MENUS[] = "this window system shows no page menus";

inline Result<void> WindowSystem::popup_menu(std::string_view, PageMenu, std::optional<ContentPoint>,
                                             PageMenuActivated) {
  return Error{NO_PAGE_MENUS};
}
inline void WindowSystem::dismiss_popup_menu(uint64_t) {}
inline Result<void> WindowSystem::set_page_menu_bar(std::string_view, std::optional<PageMenu>,
                                                    PageMenuActivated) {
  return Error{NO_PAGE_MENUS};
}

}  // namespace kesta::platform
