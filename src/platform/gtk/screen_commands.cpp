/*
 * Answers script calls about the monitors and the pointer from what GDK reports at that moment;
 * nothing is kept between calls. The table at the end pairs command names with handlers, which
 * describe monitors in a toolkit-neutral form and then convert that to JSON. A monitor that cannot
 * be determined is answered with null, whereas an unknown window, an unreadable point or a missing
 * pointer is an error.
 */
#include "platform/gtk/screen_commands.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/window_entry.h"
#include "platform/window_requests.h"

namespace kesta::platform::gtk {

namespace {

using Json = nlohmann::json;

// A Wayland client learns where the pointer is only relative to its own
// surfaces, and never where those are on the screen.
constexpr char NO_CURSOR_POSITION_ON_WAYLAND[] =
    "a Wayland compositor does not tell where the pointer is on the screen";

ScreenArea to_area(const GdkRectangle& rectangle) {
  return ScreenArea{rectangle.x, rectangle.y, rectangle.width, rectangle.height};
}

MonitorInfo describe(GdkMonitor* monitor) {
  MonitorInfo info;
  // GDK may know no model, and building a string from a null pointer is undefined, so the name
  // then keeps its default.
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  GdkRectangle rectangle{};
  gdk_monitor_get_geometry(monitor, &rectangle);
  info.area = to_area(rectangle);
  gdk_monitor_get_workarea(monitor, &rectangle);
  info.work_area = to_area(rectangle);
  info.scale_factor = gdk_monitor_get_scale_factor(monitor);
  return info;
}

Json monitor_or_null(GdkMonitor* monitor) {
  return monitor ? monitor_json(describe(monitor)) : Json(nullptr);
}

std::vector<MonitorInfo> all_monitors(GdkDisplay* display) {
  std::vector<MonitorInfo> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    // An index for which GDK has no monitor is skipped, so positions in the result need not equal
    // GDK's own indexes.
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(describe(monitor));
  }
  return monitors;
}

Result<Json> current_monitor(App& app, const ScriptCall& call) {
  auto label = target_window(call);
  if (!label) return label.error();
  // The cast is unchecked: these handlers may only be registered with an App that is a GtkApp.
  WindowEntry* entry = static_cast<GtkApp&>(app).entry(*label);
  if (!entry) return Error{"no window \"" + *label + "\""};
  GtkWidget* widget = GTK_WIDGET(entry->window);
  // Null until the widget is realized, which is when GTK creates its surface.
  GdkWindow* surface = gtk_widget_get_window(widget);
  // A window that was never on screen is on no monitor.
  if (!surface) return Json(nullptr);
  return monitor_or_null(gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface));
}

Result<Json> primary_monitor(App&, const ScriptCall&) {
  // None under Wayland, and under X when no output is marked primary and
  // the toolkit cannot pick one.
  return monitor_or_null(gdk_display_get_primary_monitor(gdk_display_get_default()));
}

Result<Json> monitor_from_point(App&, const ScriptCall& call) {
  auto point = read_screen_point(call.args);
  if (!point) return point.error();
  // Not gdk_display_get_monitor_at_point(): it answers the nearest monitor
  // for a point that lies outside every one.
  auto monitors = all_monitors(gdk_display_get_default());
  // The index refers to this very vector, so the search and the lookup must use the same list; a
  // second query could return the monitors in another order.
  auto index = monitor_holding(monitors, *point);
  return index ? monitor_json(monitors[*index]) : Json(nullptr);
}

Result<Json> available_monitors(App&, const ScriptCall&) {
  // Starts as an explicit array, because a default Json is null and a display without monitors
  // should give an empty list.
  Json list = Json::array();
  for (const auto& monitor : all_monitors(gdk_display_get_default())) list.push_back(monitor_json(monitor));
  return list;
}

Result<Json> cursor_position(App&, const ScriptCall&) {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
  // Support for Wayland is compiled in, but the same program may run on X11, so the display itself
  // is asked as well.
  if (GDK_IS_WAYLAND_DISPLAY(display)) return Error{NO_CURSOR_POSITION_ON_WAYLAND};
#endif
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return Error{"the display has no pointer"};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The nested braces make an object, since both elements are pairs that begin with a string: a
  // pointer at 10, 20 gives x 10 and y 20.
  return Json{{"x", x}, {"y", y}};
}

}  // namespace

// The names are the keys by which calls find their handlers, so changing one here breaks the
// scripts that use it.
std::vector<std::pair<std::string, ScriptCommandHandler>> screen_commands() {
  return {
      {"window:current_monitor", current_monitor},       {"window:primary_monitor", primary_monitor},
      {"window:monitor_from_point", monitor_from_point}, {"window:available_monitors", available_monitors},
      {"window:cursor_position", cursor_position},
  };
}

}  // namespace kesta::platform::gtk
