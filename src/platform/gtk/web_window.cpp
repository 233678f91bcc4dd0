#include "platform/gtk/web_window.h"

#include <cmath>
#include <cstdio>

#include "platform/gtk/compat.h"
#include "platform/gtk/gobject_ptr.h"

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

// The page sees a key before the menu's shortcuts do, as in a browser, so an
// editor in the page keeps its own Control-Z or Control-A. WebKit hands back
// to the window the keys the page left alone, and on that second pass the
// web view lets them through to the accelerators (Control-Q among them).
gboolean key_press_cb(GtkWidget* widget, GdkEventKey* event, gpointer) noexcept {
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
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

}  // namespace

WindowFrame create_window_frame(const config::WindowConfig& config, const std::optional<config::Icon>& icon,
                                GtkAccelGroup* accel_group) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwindow = GTK_WINDOW(window);
  gtk_window_set_title(gwindow, config.title.c_str());
  // The desktop keeps its own title bar here: drawing the title bar over the
  // content and hiding the title are macOS conventions, so the two settings
  // for them are not applied.
  gtk_window_set_default_size(gwindow, logical_pixels(config.width), logical_pixels(config.height));
  if (config.min_width > 0 || config.min_height > 0) {
    // Geometry hints, not a size request, so that the X server advertises
    // the minimum in WM_NORMAL_HINTS and window managers enforce it.
    compat::set_minimum_size_hint(gwindow, logical_pixels(config.min_width),
                                  logical_pixels(config.min_height));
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

void add_menu_bar(const WindowFrame& frame, GtkWidget* menu_bar) {
  // The theme draws the menu bar on the window's background; it keeps the
  // theme's own, so that its labels stay readable.
  add_style(menu_bar, "menubar { background-color: @theme_bg_color; }");
  gtk_box_pack_start(frame.content, menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(frame.content, menu_bar, 0);
  gtk_widget_show_all(menu_bar);
}

}  // namespace kesta::platform::gtk
