#include "platform/gtk/window_commands.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <memory>

#include "config/shell_config.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/window_entry.h"
#include "platform/page_events.h"
#include "platform/script_args.h"
#include "platform/window_requests.h"

namespace kesta::platform::gtk {

namespace {

using Json = nlohmann::json;
using Action = std::function<Result<Json>(GtkApp&, WindowEntry&, const ScriptCall&)>;

// An operation on the window named by "label", else the page's own.
ScriptCommandHandler on_target(Action action) {
  return [action = std::move(action)](App& app, const ScriptCall& call) -> Result<Json> {
    auto label = target_window(call);
    if (!label) return label.error();
    auto& gtk_app = static_cast<GtkApp&>(app);
    WindowEntry* entry = gtk_app.entry(*label);
    if (!entry) return Error{"no window \"" + *label + "\""};
    return action(gtk_app, *entry, call);
  };
}

// An operation on the window that shows the page, whatever the arguments
// say: a page's drag area moves its own window.
ScriptCommandHandler on_own(Action action) {
  return [action = std::move(action)](App& app, const ScriptCall& call) -> Result<Json> {
    auto& gtk_app = static_cast<GtkApp&>(app);
    WindowEntry* entry = gtk_app.entry(call.window_label);
    if (!entry) return Error{"no window \"" + call.window_label + "\""};
    return action(gtk_app, *entry, call);
  };
}

GdkWindow* surface_of(const WindowEntry& entry) { return gtk_widget_get_window(GTK_WIDGET(entry.window)); }

bool has_state(const WindowEntry& entry, GdkWindowState state) {
  GdkWindow* surface = surface_of(entry);
  return surface && (gdk_window_get_state(surface) & state);
}

// A Wayland compositor keeps the stacking and the minimised state to itself.
constexpr char NO_MINIMIZED_STATE_ON_WAYLAND[] =
    "a Wayland compositor does not tell a window whether it is minimised";
constexpr char NO_KEEP_ABOVE_ON_WAYLAND[] = "a Wayland compositor does not let a window keep itself on top";

bool on_wayland(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

Json point(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json extent(int width, int height) { return Json{{"width", width}, {"height", height}}; }

GdkRectangle frame_of(const WindowEntry& entry) {
  GdkRectangle frame{};
  if (GdkWindow* surface = surface_of(entry)) gdk_window_get_frame_extents(surface, &frame);
  return frame;
}

Result<Json> start_dragging(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  // The page asks from its mouse-down handler. The move belongs to a press
  // that is still held: a request after the release, or with no press at
  // all, would leave the window stuck to the pointer. The compositor does
  // the move. Under Wayland the toolkit names the seat's last press by its
  // serial (the position and time are not used), and a compositor such as
  // sway starts the move only while that press is its last button event:
  // the same rule.
  GtkWidget* widget = GTK_WIDGET(entry.window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  GdkModifierType mask{};
  if (surface) gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  if (!surface || !(mask & GDK_BUTTON1_MASK)) return Error{"no primary button is held down"};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(entry.window, GDK_BUTTON_PRIMARY, x, y, entry.last_press_time);
  return Json(nullptr);
}

Result<Json> toggle_maximize(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  if (gtk_window_is_maximized(entry.window)) {
    gtk_window_unmaximize(entry.window);
  } else {
    gtk_window_maximize(entry.window);
  }
  return Json(nullptr);
}

Result<Json> set_title(GtkApp&, WindowEntry& entry, const ScriptCall& call) {
  auto title = args::string(call.args, "title");
  if (!title) return title.error();
  gtk_window_set_title(entry.window, title->c_str());
  return Json(nullptr);
}

Result<Json> set_size(GtkApp&, WindowEntry& entry, const ScriptCall& call) {
  auto size = read_window_size(call.args);
  if (!size) return size.error();
  // The window manager answers with a configure event: "window:resized"
  // tells the page when the new size is there.
  gtk_window_resize(entry.window, size->width, size->height);
  return Json(nullptr);
}

Result<Json> center(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  GtkWidget* widget = GTK_WIDGET(entry.window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface) return Error{"the window is not on screen"};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), surface);
  if (!monitor) return Error{"the window is on no monitor"};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const GdkRectangle frame = frame_of(entry);
  // The position of a move is the frame's top-left corner.
  gtk_window_move(entry.window, area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
  return Json(nullptr);
}

Result<Json> set_fullscreen(GtkApp&, WindowEntry& entry, const ScriptCall& call) {
  auto wanted = args::optional_boolean(call.args, "fullscreen");
  if (!wanted) return wanted.error();
  if (!*wanted) return Error{"\"fullscreen\" must be true or false"};
  if (**wanted) {
    gtk_window_fullscreen(entry.window);
  } else {
    gtk_window_unfullscreen(entry.window);
  }
  return Json(nullptr);
}

Result<Json> close_window(GtkApp& app, WindowEntry& entry, const ScriptCall&) {
  // Later, from a fresh turn of the loop: the page that asks may be the one
  // that goes, and closing "main" stops the backend first.
  std::weak_ptr<App> weak = app.weak_from_this();
  app.post_to_main([weak, label = entry.label] {
    auto alive = weak.lock();
    if (!alive) return;
    if (WindowEntry* found = static_cast<GtkApp&>(*alive).entry(label)) gtk_window_close(found->window);
  });
  return Json(nullptr);
}

Result<Json> is_minimized(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  if (on_wayland(entry.window)) return Error{NO_MINIMIZED_STATE_ON_WAYLAND};
  // Under X the window manager's word: the toolkit follows the window's
  // _NET_WM_STATE (hidden) and WM_STATE (iconic).
  return Json(has_state(entry, GDK_WINDOW_STATE_ICONIFIED));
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

Result<Json> is_always_on_top(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  if (on_wayland(entry.window)) return Json(false);
  // While the window is on screen, the window manager's word: one that
  // cannot keep a window above others never says it does. Off screen, what
  // the window will ask for when it is shown again.
  GdkWindow* surface = surface_of(entry);
  if (!surface || !gdk_window_is_visible(surface)) return Json(entry.keep_above);
  return Json(window_manager_lists(surface, "_NET_WM_STATE_ABOVE"));
}

Result<Json> hide(GtkApp& app, WindowEntry& entry, const ScriptCall&) {
  std::vector<ShownWindow> windows;
  for (WindowEntry* each : app.entries()) {
    windows.push_back({each->label, static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(each->window)))});
  }
  auto allowed = check_hide(entry.label, windows);
  if (!allowed) return allowed.error();
  gtk_widget_hide(GTK_WIDGET(entry.window));
  return Json(nullptr);
}

Result<Json> set_resizable(GtkApp&, WindowEntry& entry, const ScriptCall& call) {
  auto resizable = args::boolean(call.args, "resizable");
  if (!resizable) return resizable.error();
  gtk_window_set_resizable(entry.window, *resizable);
  return Json(nullptr);
}

Result<Json> set_always_on_top(GtkApp&, WindowEntry& entry, const ScriptCall& call) {
  auto above = args::boolean(call.args, "always_on_top");
  if (!above) return above.error();
  // The toolkit drops the request under Wayland without a word.
  if (*above && on_wayland(entry.window)) return Error{NO_KEEP_ABOVE_ON_WAYLAND};
  // The toolkit asks again each time the window is shown.
  gtk_window_set_keep_above(entry.window, *above);
  entry.keep_above = *above;
  return Json(nullptr);
}

Result<Json> toggle_devtools(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  auto open = entry.page->toggle_inspector();
  if (!open) return open.error();
  return Json(*open);
}

Result<Json> web_view_position(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(entry.page->widget(), GTK_WIDGET(entry.window), 0, 0, &x, &y);
  return point(x, y);
}

Result<Json> web_view_size(GtkApp&, WindowEntry& entry, const ScriptCall&) {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(entry.page->widget(), &allocation);
  return extent(allocation.width, allocation.height);
}

Result<Json> create_window(App& app, const ScriptCall& call) {
  auto& gtk_app = static_cast<GtkApp&>(app);
  auto request = read_new_window_request(call.args, app.config(), gtk_app.window_labels(), gtk_app.app_origins());
  if (!request) return request.error();
  auto opened = gtk_app.open_page_window(*request);
  if (!opened) return opened.error();
  return Json{{"label", request->label}};
}

Result<Json> list_webviews(App& app, const ScriptCall&) {
  Json list = Json::array();
  for (WindowEntry* entry : static_cast<GtkApp&>(app).entries()) {
    // One web view per window, named after it.
    list.push_back({{"label", entry->label}, {"window", entry->label}, {"url", entry->page->current_url()}});
  }
  return list;
}

Result<Json> list_windows(App& app, const ScriptCall&) { return Json(app.window_labels()); }

}  // namespace

std::vector<std::pair<std::string, ScriptCommandHandler>> window_commands() {
  auto query = [](auto read) {
    return on_target([read](GtkApp& app, WindowEntry& entry, const ScriptCall&) -> Result<Json> {
      return read(app, entry);
    });
  };
  return {
      {"window:start_dragging", on_own(start_dragging)},
      {"window:internal_toggle_maximize", on_own(toggle_maximize)},
      {"window:toggle_maximize", on_target(toggle_maximize)},
      {"window:maximize", on_target([](GtkApp&, WindowEntry& entry, const ScriptCall&) -> Result<Json> {
         gtk_window_maximize(entry.window);
         return Json(nullptr);
       })},
      {"window:unmaximize", on_target([](GtkApp&, WindowEntry& entry, const ScriptCall&) -> Result<Json> {
         gtk_window_unmaximize(entry.window);
         return Json(nullptr);
       })},
      {"window:set_fullscreen", on_target(set_fullscreen)},
      {"window:set_title", on_target(set_title)},
      {"window:set_size", on_target(set_size)},
      {"window:center", on_target(center)},
      {"window:close", on_target(close_window)},
      {"window:list_windows", list_windows},
      {"window:title", query([](GtkApp&, WindowEntry& entry) {
         const char* title = gtk_window_get_title(entry.window);
         return Json(title ? title : "");
       })},
      {"window:is_fullscreen",
       query([](GtkApp&, WindowEntry& entry) { return Json(has_state(entry, GDK_WINDOW_STATE_FULLSCREEN)); })},
      {"window:is_maximized",
       query([](GtkApp&, WindowEntry& entry) { return Json(has_state(entry, GDK_WINDOW_STATE_MAXIMIZED)); })},
      {"window:is_focused",
       query([](GtkApp&, WindowEntry& entry) { return Json(static_cast<bool>(gtk_window_is_active(entry.window))); })},
      {"window:scale_factor",
       query([](GtkApp&, WindowEntry& entry) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(entry.window))); })},
      {"window:theme", query([](GtkApp& app, WindowEntry&) { return Json(std::string(theme_name(app.theme()))); })},
      {"window:inner_position", query([](GtkApp&, WindowEntry& entry) {
         int x = 0;
         int y = 0;
         if (GdkWindow* surface = surface_of(entry)) gdk_window_get_origin(surface, &x, &y);
         return point(x, y);
       })},
      {"window:outer_position", query([](GtkApp&, WindowEntry& entry) {
         const GdkRectangle frame = frame_of(entry);
         return point(frame.x, frame.y);
       })},
      {"window:inner_size", query([](GtkApp&, WindowEntry& entry) {
         GdkWindow* surface = surface_of(entry);
         return surface ? extent(gdk_window_get_width(surface), gdk_window_get_height(surface)) : extent(0, 0);
       })},
      {"window:outer_size", query([](GtkApp&, WindowEntry& entry) {
         const GdkRectangle frame = frame_of(entry);
         return extent(frame.width, frame.height);
       })},
      {"window:is_minimized", on_target(is_minimized)},
      {"window:is_always_on_top", on_target(is_always_on_top)},
      {"window:is_decorated", query([](GtkApp&, WindowEntry& entry) {
         return Json(static_cast<bool>(gtk_window_get_decorated(entry.window)));
       })},
      {"window:is_resizable", query([](GtkApp&, WindowEntry& entry) {
         return Json(static_cast<bool>(gtk_window_get_resizable(entry.window)));
       })},
      // GTK 3 has no switch of its own for these buttons: a window of fixed
      // size cannot be maximised, and a dialog-like window (none of the
      // shell's) offers no minimise button.
      {"window:is_maximizable", query([](GtkApp&, WindowEntry& entry) {
         return Json(static_cast<bool>(gtk_window_get_resizable(entry.window)));
       })},
      {"window:is_minimizable", query([](GtkApp&, WindowEntry& entry) {
         return Json(gtk_window_get_type_hint(entry.window) == GDK_WINDOW_TYPE_HINT_NORMAL);
       })},
      {"window:is_closable", query([](GtkApp&, WindowEntry& entry) {
         return Json(static_cast<bool>(gtk_window_get_deletable(entry.window)));
       })},
      // Shown, minimised or not; false after window:hide.
      {"window:is_visible", query([](GtkApp&, WindowEntry& entry) {
         return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(entry.window))));
       })},
      {"window:is_enabled", query([](GtkApp&, WindowEntry& entry) {
         return Json(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(entry.window))));
       })},
      {"window:hide", on_target(hide)},
      {"window:show", on_target([](GtkApp&, WindowEntry& entry, const ScriptCall&) -> Result<Json> {
         gtk_widget_show(GTK_WIDGET(entry.window));
         return Json(nullptr);
       })},
      {"window:minimize", on_target([](GtkApp&, WindowEntry& entry, const ScriptCall&) -> Result<Json> {
         gtk_window_iconify(entry.window);
         return Json(nullptr);
       })},
      // Shows, restores and raises the window and asks for the keyboard
      // focus; a window manager may hold the focus back from a request that
      // no user input came with.
      {"window:set_focus", on_target([](GtkApp&, WindowEntry& entry, const ScriptCall&) -> Result<Json> {
         gtk_window_present(entry.window);
         return Json(nullptr);
       })},
      {"window:set_resizable", on_target(set_resizable)},
      {"window:set_always_on_top", on_target(set_always_on_top)},
      {"webview:toggle_devtools", on_target(toggle_devtools)},
      {"webview:create_window", create_window},
      {"webview:list_webviews", list_webviews},
      {"webview:position", on_target(web_view_position)},
      {"webview:size", on_target(web_view_size)},
  };
}

}  // namespace kesta::platform::gtk
