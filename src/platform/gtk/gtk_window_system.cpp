/*
 * Answers the script interface's requests about windows, monitors, the pointer and page menus. A
 * request that names a window turns its label into a WindowEntry through AppWindows, then works on
 * that entry; questions about the screen go to GDK's default display at each call, so no monitor
 * data is cached here. Monitor data is copied into plain structs, and no GDK pointer reaches the
 * caller.
 */
#include "platform/gtk/gtk_window_system.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/gtk/page_menu_placement.h"
#include "platform/gtk/web_engine_loader.h"
#include "platform/gtk/window_entry.h"

namespace kesta::platform::gtk {

namespace {

// A Wayland client learns where the pointer is only relative to its own
// surfaces, and never where those are on the screen.
constexpr char NO_CURSOR_POSITION_ON_WAYLAND[] =
    "a Wayland compositor does not tell where the pointer is on the screen";

ScreenArea to_area(const GdkRectangle& rectangle) {
  return ScreenArea{rectangle.x, rectangle.y, rectangle.width, rectangle.height};
}

}  // namespace

MonitorInfo describe_monitor(GdkMonitor* monitor) {
  MonitorInfo info;
  // The model may be null, and a std::string must not be assigned a null pointer; the name then
  // keeps its default.
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  GdkRectangle rectangle{};
  gdk_monitor_get_geometry(monitor, &rectangle);
  info.area = to_area(rectangle);
  // The rectangle is reused, so the full geometry must already be copied into info.area before
  // this call overwrites it.
  gdk_monitor_get_workarea(monitor, &rectangle);
  info.work_area = to_area(rectangle);
  // GDK gives both areas in application pixels, so a 3840x2160 panel at scale 2 reads as 1920x1080
  // with a factor of 2 here.
  info.scale_factor = gdk_monitor_get_scale_factor(monitor);
  return info;
}

// The pointer is borrowed from the entry, so it must not be kept beyond the entry's control. An
// unknown label gives nullptr.
WindowControl* GtkWindowSystem::window(std::string_view label) {
  WindowEntry* entry = m_app.entry(label);
  return entry ? entry->control.get() : nullptr;
}

Result<void> GtkWindowSystem::open_page_window(const NewWindowRequest& request) {
  return m_app.open_page_window(request);
}

std::vector<std::string> GtkWindowSystem::app_origins() const { return m_app.app_origins(); }

Theme GtkWindowSystem::theme() const { return m_app.theme(); }

std::vector<MonitorInfo> GtkWindowSystem::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<MonitorInfo> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    // A null monitor is skipped, so the list can be shorter than the count.
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
      monitors.push_back(describe_monitor(monitor));
  }
  return monitors;
}

std::optional<MonitorInfo> GtkWindowSystem::primary_monitor() const {
  // None under Wayland, and under X when no output is marked primary and
  // the toolkit cannot pick one.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor);
}

Result<ScreenPoint> GtkWindowSystem::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
  // Checked at run time too, because a build with Wayland support can still be running on an X
  // display.
  if (GDK_IS_WAYLAND_DISPLAY(display)) return Error{NO_CURSOR_POSITION_ON_WAYLAND};
#endif
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return Error{"the display has no pointer"};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return ScreenPoint{x, y};
}

Result<std::string> GtkWindowSystem::runtime_version() const {
  // A page that asks is shown by the engine, so it is loaded already and
  // this does not wait.
  auto engine = load_web_engine();
  if (!engine) return engine.error();
  return (*engine)->runtime_version();
}

Result<void> GtkWindowSystem::popup_menu(std::string_view label, PageMenu menu,
                                         std::optional<ContentPoint> at, PageMenuActivated on_item) {
  WindowEntry* entry = m_app.entry(label);
  if (!entry) return Error{"no window \"" + std::string(label) + "\""};
  return popup_page_menu(*entry, menu, at, std::move(on_item));
}

void GtkWindowSystem::dismiss_popup_menu(uint64_t menu_id) {
  // The id comes without a window label, so each entry is asked in turn.
  for (WindowEntry* entry : m_app.entries()) dismiss_page_popup(*entry, menu_id);
}

Result<void> GtkWindowSystem::set_page_menu_bar(std::string_view label, std::optional<PageMenu> menu,
                                                PageMenuActivated on_item) {
  WindowEntry* entry = m_app.entry(label);
  if (!entry) return Error{"no window \"" + std::string(label) + "\""};
  // A missing menu is no error here and is passed on as it is; only an unknown label is refused
  // before this call.
  return set_page_menu_bar_entries(*entry, menu, std::move(on_item));
}

}  // namespace kesta::platform::gtk
