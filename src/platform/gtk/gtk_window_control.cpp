#include "platform/gtk/gtk_window_control.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <memory>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_window_system.h"
#include "platform/gtk/window_entry.h"

namespace kesta::platform::gtk {

namespace {

// A Wayland compositor keeps the stacking and the minimised state to itself.
constexpr char NO_MINIMIZED_STATE_ON_WAYLAND[] =
    "a Wayland compositor does not tell a window whether it is minimised";
constexpr char NO_KEEP_ABOVE_ON_WAYLAND[] = "a Wayland compositor does not let a window keep itself on top";

GdkWindow* surface_of(const WindowEntry& entry) { return gtk_widget_get_window(GTK_WIDGET(entry.window)); }

bool has_state(const WindowEntry& entry, GdkWindowState state) {
  GdkWindow* surface = surface_of(entry);
  return surface && (gdk_window_get_state(surface) & state);
}

bool on_wayland(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

GdkRectangle frame_of(const WindowEntry& entry) {
  GdkRectangle frame{};
  if (GdkWindow* surface = surface_of(entry)) gdk_window_get_frame_extents(surface, &frame);
  return frame;
}

// Whether the window manager lists the state (an _NET_WM_STATE atom such as
// "_NET_WM_STATE_ABOVE") for the window. The toolkit follows some of these
// states in its own, but not this one. Only an X display has the property.
bool window_manager_lists(GdkWindow* surface, const char* state) {
  GdkAtom type = GDK_NONE;
  int format = 0;
  int length = 0;
  guchar* raw = nullptr;
  const GdkAtom property = gdk_atom_intern_static_string("_NET_WM_STATE");
  const GdkAtom atom_type = gdk_atom_intern_static_string("ATOM");
  if (!gdk_property_get(surface, property, atom_type, 0, 1024, FALSE, &type, &format, &length, &raw)) {
    return false;
  }
  std::unique_ptr<guchar, decltype(&g_free)> data(raw, g_free);
  // The toolkit hands atoms over as an array of its own GdkAtom values,
  // `length` bytes long.
  const auto* atoms = reinterpret_cast<const GdkAtom*>(data.get());
  const GdkAtom wanted = gdk_atom_intern_static_string(state);
  for (size_t i = 0; i < static_cast<size_t>(length) / sizeof(GdkAtom); ++i) {
    if (atoms[i] == wanted) return true;
  }
  return false;
}

bool is_always_on_top(const WindowEntry& entry) {
  if (on_wayland(entry.window)) return false;
  // While the window is on screen, the window manager's word: one that
  // cannot keep a window above others never says it does. Off screen, what
  // the window will ask for when it is shown again.
  GdkWindow* surface = surface_of(entry);
  if (!surface || !gdk_window_is_visible(surface)) return entry.keep_above;
  return window_manager_lists(surface, "_NET_WM_STATE_ABOVE");
}

}  // namespace

std::string GtkWindowControl::title() const {
  const char* title = gtk_window_get_title(m_entry.window);
  return title ? title : "";
}

Result<bool> GtkWindowControl::state(WindowState state) const {
  GtkWindow* window = m_entry.window;
  switch (state) {
    case WindowState::fullscreen:
      return has_state(m_entry, GDK_WINDOW_STATE_FULLSCREEN);
    case WindowState::maximized:
      return has_state(m_entry, GDK_WINDOW_STATE_MAXIMIZED);
    case WindowState::minimized:
      if (on_wayland(window)) return Error{NO_MINIMIZED_STATE_ON_WAYLAND};
      // Under X the window manager's word: the toolkit follows the window's
      // _NET_WM_STATE (hidden) and WM_STATE (iconic).
      return has_state(m_entry, GDK_WINDOW_STATE_ICONIFIED);
    case WindowState::focused:
      return static_cast<bool>(gtk_window_is_active(window));
    case WindowState::decorated:
      return static_cast<bool>(gtk_window_get_decorated(window));
    // GTK 3 has no switch of its own for the maximise and minimise buttons:
    // a window of fixed size cannot be maximised, and a dialog-like window
    // (none of the shell's) offers no minimise button.
    case WindowState::resizable:
    case WindowState::maximizable:
      return static_cast<bool>(gtk_window_get_resizable(window));
    case WindowState::minimizable:
      return gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    case WindowState::closable:
      return static_cast<bool>(gtk_window_get_deletable(window));
    case WindowState::visible:
      return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
    case WindowState::enabled:
      return static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(window)));
    case WindowState::always_on_top:
      return is_always_on_top(m_entry);
  }
  return Error{"unknown window state"};
}

int GtkWindowControl::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_entry.window)); }

ScreenPoint GtkWindowControl::inner_position() const {
  int x = 0;
  int y = 0;
  if (GdkWindow* surface = surface_of(m_entry)) gdk_window_get_origin(surface, &x, &y);
  return {x, y};
}

ScreenPoint GtkWindowControl::outer_position() const {
  const GdkRectangle frame = frame_of(m_entry);
  return {frame.x, frame.y};
}

Extent GtkWindowControl::inner_size() const {
  GdkWindow* surface = surface_of(m_entry);
  return surface ? Extent{gdk_window_get_width(surface), gdk_window_get_height(surface)} : Extent{};
}

Extent GtkWindowControl::outer_size() const {
  const GdkRectangle frame = frame_of(m_entry);
  return {frame.width, frame.height};
}

std::optional<MonitorInfo> GtkWindowControl::current_monitor() const {
  GtkWidget* widget = GTK_WIDGET(m_entry.window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface);
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor);
}

ScreenPoint GtkWindowControl::web_view_position() const {
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(m_entry.page->widget(), GTK_WIDGET(m_entry.window), 0, 0, &x, &y);
  return {x, y};
}

Extent GtkWindowControl::web_view_size() const {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(m_entry.page->widget(), &allocation);
  return {allocation.width, allocation.height};
}

Result<void> GtkWindowControl::start_dragging() {
  // The page asks from its mouse-down handler. The move belongs to a press
  // that is still held: a request after the release, or with no press at
  // all, would leave the window stuck to the pointer. The compositor does
  // the move. Under Wayland the toolkit names the seat's last press by its
  // serial (the position and time are not used), and a compositor such as
  // sway starts the move only while that press is its last button event:
  // the same rule.
  GtkWidget* widget = GTK_WIDGET(m_entry.window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  GdkModifierType mask{};
  if (surface) gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  if (!surface || !(mask & GDK_BUTTON1_MASK)) return Error{"no primary button is held down"};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(m_entry.window, GDK_BUTTON_PRIMARY, x, y, m_entry.last_press_time);
  return {};
}

void GtkWindowControl::maximize() { gtk_window_maximize(m_entry.window); }
void GtkWindowControl::unmaximize() { gtk_window_unmaximize(m_entry.window); }
void GtkWindowControl::minimize() { gtk_window_iconify(m_entry.window); }

void GtkWindowControl::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(m_entry.window);
  } else {
    gtk_window_unfullscreen(m_entry.window);
  }
}

void GtkWindowControl::set_title(const std::string& title) {
  gtk_window_set_title(m_entry.window, title.c_str());
}

void GtkWindowControl::resize(Extent size) { gtk_window_resize(m_entry.window, size.width, size.height); }

Result<void> GtkWindowControl::center() {
  GtkWidget* widget = GTK_WIDGET(m_entry.window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface) return Error{"the window is not on screen"};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface);
  if (!monitor) return Error{"the window is on no monitor"};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const GdkRectangle frame = frame_of(m_entry);
  // The position of a move is the frame's top-left corner.
  gtk_window_move(m_entry.window, area.x + (area.width - frame.width) / 2,
                  area.y + (area.height - frame.height) / 2);
  return {};
}

void GtkWindowControl::close() {
  // Closing "main" stops the backend first.
  GtkApp& app = *m_entry.app;
  std::weak_ptr<App> weak = app.weak_from_this();
  app.post_to_main([weak, label = m_entry.label] {
    auto alive = weak.lock();
    if (!alive) return;
    if (WindowEntry* found = static_cast<GtkApp&>(*alive).entry(label)) gtk_window_close(found->window);
  });
}

void GtkWindowControl::hide() { gtk_widget_hide(GTK_WIDGET(m_entry.window)); }
void GtkWindowControl::show() { gtk_widget_show(GTK_WIDGET(m_entry.window)); }
void GtkWindowControl::focus() { gtk_window_present(m_entry.window); }
void GtkWindowControl::set_resizable(bool resizable) { gtk_window_set_resizable(m_entry.window, resizable); }

Result<void> GtkWindowControl::set_always_on_top(bool above) {
  // The toolkit drops the request under Wayland without a word.
  if (above && on_wayland(m_entry.window)) return Error{NO_KEEP_ABOVE_ON_WAYLAND};
  // The toolkit asks again each time the window is shown.
  gtk_window_set_keep_above(m_entry.window, above);
  m_entry.keep_above = above;
  return {};
}

Result<bool> GtkWindowControl::toggle_devtools() { return m_entry.page->toggle_inspector(); }

}  // namespace kesta::platform::gtk
