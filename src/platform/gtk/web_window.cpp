#include "platform/gtk/web_window.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/guarded.h"
#include "platform/window_fit.h"

namespace kesta::platform::gtk {

namespace {

int logical_pixels(double value) { return static_cast<int>(std::lround(value)); }

void set_icon(GtkWindow* window, const config::Icon& icon) {
  if (icon.rgba.size() < static_cast<size_t>(icon.width) * icon.height * 4) return;
  // GdkPixbuf reads straight from the compiled-in pixels, which live as long
  // as the process; copy them so that the pixbuf owns what it shows.
  auto bytes = GBytesPtr::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
}

constexpr char KEY_HOOK_KEY[] = "kesta-window-key-hook";

// The page sees a key before the menu's shortcuts do, as in a browser, so an
// editor in the page keeps its own Control-Z or Control-A. WebKit hands back
// to the window the keys the page left alone, and on that second pass the
// web view lets them through to the window's own keys and then to the
// accelerators (Control-Q among them).
gboolean key_press_cb(GtkWidget* widget, GdkEventKey* event, gpointer) noexcept {
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  auto* hook = static_cast<WindowKeyHook*>(g_object_get_data(G_OBJECT(window), KEY_HOOK_KEY));
  bool taken = false;
  if (hook && *hook) guarded("a window key", [&] { taken = (*hook)(event); });
  if (taken) return TRUE;
  gtk_window_activate_key(window, event);
  // Handled either way: the default handler would only offer the key to the
  // accelerators and the page a second time.
  return TRUE;
}

GdkRGBA to_rgba(const config::Rgb8& colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
}

// Styles `widget` alone (not its children) with `css`.
void add_style(GtkWidget* widget, const char* css) {
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The window shows `colour` from its first frame: the X server fills the
// native window with it as it maps it, before the toolkit has drawn
// anything, and the toolkit draws the window's background in it from then
// on (the light theme colour would flash otherwise). A Wayland window has no
// background of the server's: it appears with the toolkit's first frame,
// drawn in the colour.
void paint_background(GtkWindow* window, const config::Rgb8& colour) {
  GtkWidget* widget = GTK_WIDGET(window);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgb(%u, %u, %u); }", colour.red, colour.green,
                colour.blue);
  add_style(widget, css);
  gtk_widget_realize(widget);
  compat::set_native_background(gtk_widget_get_window(widget), to_rgba(colour));
}

// What a window manager's frame is allowed to add around the client area
// before the window is on screen and its frame known: a title bar and thin
// borders.
constexpr Size FRAME_ALLOWANCE{8, 40};

// The work area of the monitor the window opens on: the one under the
// pointer, where the toolkit centres a new window, else the primary one.
std::optional<Size> opening_work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return Size{area.width, area.height};
}

}  // namespace

WindowFrame create_window_frame(const config::WindowConfig& config, const std::optional<config::Icon>& icon,
                                GtkAccelGroup* accel_group) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwindow = GTK_WINDOW(window);
  gtk_window_set_title(gwindow, config.title.c_str());
  // The desktop keeps its own title bar here: drawing the title bar over the
  // content and hiding the title are macOS conventions, so the two settings
  // for them are not applied.
  // The window, its minimum and its frame fit the monitor's work area, at
  // whatever scale: a window taller than the screen has its bottom out of
  // reach. Sizes are logical pixels, as the work area is.
  WindowFit fit{{logical_pixels(config.width), logical_pixels(config.height)},
                {logical_pixels(config.min_width), logical_pixels(config.min_height)}};
  if (auto area = opening_work_area(window)) fit = fit_window(fit.size, fit.minimum, *area, FRAME_ALLOWANCE);
  gtk_window_set_default_size(gwindow, fit.size.width, fit.size.height);
  if (fit.minimum.width > 0 || fit.minimum.height > 0) {
    // Geometry hints, not a size request, so that the X server advertises
    // the minimum in WM_NORMAL_HINTS and window managers enforce it.
    compat::set_minimum_size_hint(gwindow, fit.minimum.width, fit.minimum.height);
  }
  gtk_window_set_resizable(gwindow, config.resizable);
  // Under X the toolkit centres the window on the screen. A Wayland client
  // cannot place its own window: the compositor does (sway centres a new
  // floating window), and GTK drops the request there without a warning.
  if (config.centered) gtk_window_set_position(gwindow, GTK_WIN_POS_CENTER);
  if (icon) set_icon(gwindow, *icon);
  if (accel_group) gtk_window_add_accel_group(gwindow, accel_group);
  g_signal_connect(window, "key-press-event", G_CALLBACK(key_press_cb), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  if (config.background) paint_background(gwindow, *config.background);
  gtk_widget_show_all(window);
  // On screen now, not when the loop first runs: the menu bar's fonts and
  // the web engine's start-up come next and take a while.
  gdk_display_flush(gtk_widget_get_display(window));
  return {gwindow, GTK_BOX(box)};
}

void set_window_key_hook(GtkWindow* window, WindowKeyHook hook) {
  g_object_set_data_full(G_OBJECT(window), KEY_HOOK_KEY,
                         hand_to_c(std::make_unique<WindowKeyHook>(std::move(hook))),
                         destroy_from_c<WindowKeyHook>);
}

void add_menu_bar(const WindowFrame& frame, GtkWidget* menu_bar) {
  // The theme draws the menu bar on the window's background; it keeps the
  // theme's own, so that its labels stay readable.
  add_style(menu_bar, "menubar { background-color: @theme_bg_color; }");
  gtk_box_pack_start(frame.content, menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(frame.content, menu_bar, 0);
  gtk_widget_show_all(menu_bar);
}

}  // namespace kesta::platform::gtk
