#include "platform/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/output_lines.h"
#include "platform/gtk/c_owned.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/indicator_tray.h"
#include "platform/gtk/log_routing.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/sandbox_probe.h"
#include "platform/gtk/web_engine_loader.h"
#include "platform/gtk/web_window.h"

namespace kesta::platform::gtk {

// One window this application created, with what its signal handlers need.
struct WindowEntry {
  GtkApp* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // alive until its "destroy" signal
  // The web view and all that goes with it; every load of the shell's own
  // goes through it.
  std::unique_ptr<WebPage> page;
  GObjectPtr<GtkAccelGroup> accel_group;
  // When the primary button last went down in the web view: a window drag
  // that a page asks for belongs to that press.
  guint32 last_press_time = GDK_CURRENT_TIME;
  int width = 0;
  int height = 0;
};

namespace {

// Guards EXIT_FLUSHES: added from any thread, run by exit_process().
std::mutex EXIT_FLUSH_MUTEX;
std::vector<std::function<void()>> EXIT_FLUSHES;

// A task on its way to the main thread. It holds the application weakly: a
// task that arrives after the application is gone, or after its loop ended,
// is dropped, and the destroy notify frees it either way.
struct PostedTask {
  std::weak_ptr<App> app;
  std::function<void()> task;
};

gboolean run_posted_task_cb(gpointer data) noexcept {
  auto* posted = static_cast<PostedTask*>(data);
  auto app = posted->app.lock();
  if (!app || static_cast<GtkApp&>(*app).loop_ended()) return G_SOURCE_REMOVE;
  try {
    posted->task();
  } catch (const std::exception& e) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "a task on the main thread threw: %s", e.what());
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "a task on the main thread threw");
  }
  return G_SOURCE_REMOVE;
}

// A tray icon and the menu handler that came with it; releasing the handle
// takes both away. The application is held weakly because a process-wide
// slot may keep the tray longer than the application lives.
class GtkTray final : public Tray {
 public:
  GtkTray(std::weak_ptr<App> app, std::unique_ptr<IndicatorTray> indicator, uint64_t handler_key)
      : m_app(std::move(app)), m_indicator(std::move(indicator)), m_handler_key(handler_key) {}
  ~GtkTray() override {
    m_indicator.reset();
    if (m_handler_key == 0) return;
    if (auto app = m_app.lock()) app->remove_menu_handler(m_handler_key);
  }
  const std::string& id() const override { return m_indicator->id(); }

 private:
  std::weak_ptr<App> m_app;
  std::unique_ptr<IndicatorTray> m_indicator;
  uint64_t m_handler_key;
};

template <class F>
void guarded(const char* what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s threw: %s", what, e.what());
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s threw", what);
  }
}

Result<void> check_accelerators(const std::vector<MenuEntry>& entries) {
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::Submenu) {
      auto nested = check_accelerators(entry.children);
      if (!nested) return nested;
    } else if (entry.kind == MenuEntry::Kind::Item && entry.accelerator) {
      auto accel = to_gtk_accelerator(*entry.accelerator);
      if (!accel) return Error{"menu item \"" + entry.id + "\": " + accel.error().message};
    }
  }
  return {};
}

}  // namespace

// The window signals, as static members so that they may reach the private
// parts of GtkApp.
struct WindowSignals {
  static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded("a window event handler", [&] {
      entry->app->dispatch_window_event(entry->label, WindowEvent{WindowEventKind::CloseRequested});
    });
    // The close request is never prevented: the window goes on to close.
    return FALSE;
  }

  static void destroy_cb(GtkWidget*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->app->on_window_destroyed(entry);
  }

  static gboolean focus_in_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded("a window event handler",
            [&] { entry->app->dispatch_window_event(entry->label, WindowEvent{WindowEventKind::Focused}); });
    return FALSE;
  }

  static gboolean focus_out_cb(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded("a window event handler", [&] {
      entry->app->dispatch_window_event(entry->label, WindowEvent{WindowEventKind::Unfocused});
    });
    return FALSE;
  }

  static gboolean configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event->width == entry->width && event->height == entry->height) return FALSE;
    bool first = entry->width == 0 && entry->height == 0;
    entry->width = event->width;
    entry->height = event->height;
    // The first configure only reports the size the window was made with.
    if (first) return FALSE;
    guarded("a window event handler",
            [&] { entry->app->dispatch_window_event(entry->label, WindowEvent{WindowEventKind::Resized}); });
    return FALSE;
  }

  static gboolean button_press_cb(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event->button == GDK_BUTTON_PRIMARY) entry->last_press_time = event->time;
    // The page gets the press as usual.
    return FALSE;
  }

  static gboolean exit_signal_cb(gpointer data) noexcept {
    auto* app = static_cast<GtkApp*>(data);
    guarded("the exit request", [&] { app->raise_exit_request(); });
    return G_SOURCE_CONTINUE;
  }
};

GtkApp::GtkApp(AppDefinition definition, config::ShellConfig config)
    : App(std::move(definition), std::move(config)) {
  add_window_script_commands();
}

void GtkApp::add_window_script_commands() {
  // Each acts on the window that shows the requesting page.
  auto on_window = [](auto action) {
    return [action](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
      WindowEntry* entry = static_cast<GtkApp&>(app).entry(call.window_label);
      if (!entry) return Error{"no window \"" + call.window_label + "\""};
      return action(*entry, call);
    };
  };
  add_platform_script_command(
      "window:start_dragging", on_window([](WindowEntry& entry, const ScriptCall&) {
        // The page asks from its mouse-down handler. The move belongs to a press
        // that is still held: a request after the release, or with no press at
        // all, would leave the window stuck to the pointer. The compositor does
        // the move. Under Wayland the toolkit names the seat's last press by
        // its serial (the position and time are not used), and a compositor
        // such as sway starts the move only while that press is its last
        // button event: the same rule.
        GtkWidget* widget = GTK_WIDGET(entry.window);
        GdkWindow* surface = gtk_widget_get_window(widget);
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
        GdkModifierType mask{};
        if (surface) gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
        if (!surface || !(mask & GDK_BUTTON1_MASK)) {
          return Result<nlohmann::json>(Error{"no primary button is held down"});
        }
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(entry.window, GDK_BUTTON_PRIMARY, x, y, entry.last_press_time);
        return Result<nlohmann::json>(nlohmann::json(nullptr));
      }));
  auto toggle_maximize = on_window([](WindowEntry& entry, const ScriptCall&) {
    GtkWindow* window = entry.window;
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return Result<nlohmann::json>(nlohmann::json(nullptr));
  });
  add_platform_script_command("window:toggle_maximize", toggle_maximize);
  add_platform_script_command("window:internal_toggle_maximize", toggle_maximize);
  add_platform_script_command("window:is_fullscreen", on_window([](WindowEntry& entry, const ScriptCall&) {
                                GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(entry.window));
                                bool fullscreen =
                                    surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
                                return Result<nlohmann::json>(nlohmann::json(fullscreen));
                              }));
  add_platform_script_command("window:title", on_window([](WindowEntry& entry, const ScriptCall&) {
                                const char* title = gtk_window_get_title(entry.window);
                                return Result<nlohmann::json>(nlohmann::json(title ? title : ""));
                              }));
  add_platform_script_command("window:set_title", on_window([](WindowEntry& entry, const ScriptCall& call) {
                                auto title = call.args.find("title");
                                if (title == call.args.end() || !title->is_string())
                                  return Result<nlohmann::json>(Error{"\"title\" must be a string"});
                                gtk_window_set_title(entry.window, title->get<std::string>().c_str());
                                return Result<nlohmann::json>(nlohmann::json(nullptr));
                              }));
}

GtkApp::~GtkApp() {
  m_tearing_down = true;
  for (unsigned id : m_signal_sources) g_source_remove(id);
  m_signal_sources.clear();
  // Destroying a window calls back into on_window_destroyed, which removes
  // it from m_windows; take the list first.
  auto windows = std::move(m_windows);
  for (auto& entry : windows) {
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    g_signal_handlers_disconnect_by_data(entry->page->widget(), entry.get());
    gtk_widget_destroy(GTK_WIDGET(entry->window));
  }
  if (m_loop) g_main_loop_unref(m_loop);
}

Result<void> GtkApp::build() {
  auto menu = start_and_build_menu();
  if (!menu) return menu.error();
  // A shortcut GTK cannot express fails the build now, not when the first
  // window is made.
  auto checked = check_accelerators(menu->entries);
  if (!checked) return checked.error();
  m_menu = std::move(*menu);
  // A second launch has ended by now; the check of the sandbox runs beside
  // the making of the window.
  m_sandbox_probe = start_default_context_check();
  return {};
}

bool GtkApp::loop_ended() const {
  std::lock_guard lock(m_mutex);
  return m_ended;
}

bool GtkApp::post_to_main(std::function<void()> task) {
  if (loop_ended()) return false;
  gpointer posted = make_for_c<PostedTask>(weak_from_this(), std::move(task));
  // One source per task at the same priority: GLib dispatches them in the
  // order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task_cb, posted, destroy_from_c<PostedTask>);
  return true;
}

bool GtkApp::navigate(std::string_view label, const std::string& url) {
  {
    std::lock_guard lock(m_mutex);
    if (m_ended || m_window_labels.find(label) == m_window_labels.end()) return false;
  }
  return post_to_main([this, label = std::string(label), url] {
    if (WindowEntry* found = entry(label)) found->page->load(url);
  });
}

Result<TrayHandle> GtkApp::create_tray(TraySpec spec) {
  std::weak_ptr<App> weak = weak_from_this();
  // The activation is delivered from a fresh main-loop turn, so that a
  // handler may replace or drop the very tray whose item was chosen.
  auto indicator = IndicatorTray::create(spec, [weak](std::string id) {
    auto app = weak.lock();
    if (!app) return;
    app->post_to_main([weak, id = std::move(id)] {
      if (auto alive = weak.lock()) static_cast<GtkApp&>(*alive).deliver_menu_event(id);
    });
  });
  if (!indicator) return indicator.error();
  uint64_t key = spec.handler ? add_menu_handler(std::move(spec.handler)) : 0;
  return TrayHandle(std::make_shared<GtkTray>(weak, std::move(*indicator), key));
}

void GtkApp::install_log_sink(std::shared_ptr<LogSink> sink) { set_log_sink(std::move(sink)); }

void GtkApp::request_exit() {
  post_to_main([this] { raise_exit_request(); });
}

void GtkApp::exit_process(int status) {
  std::vector<std::function<void()>> flushes;
  {
    std::lock_guard lock(EXIT_FLUSH_MUTEX);
    flushes = EXIT_FLUSHES;
  }
  for (auto& flush : flushes) {
    try {
      flush();
    } catch (...) {
      // Ending the process matters more than one buffer.
    }
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _exit: the threads of the process are detached by design, and static
  // destructors must not run underneath them.
  _exit(status);
}

void GtkApp::deliver_menu_event(const std::string& id) { dispatch_menu_event(MenuEvent{id}); }

WindowEntry* GtkApp::entry(std::string_view label) const {
  for (const auto& entry : m_windows) {
    if (entry->label == label) return entry.get();
  }
  return nullptr;
}

GtkWindow* GtkApp::window(std::string_view label) const {
  WindowEntry* found = entry(label);
  return found ? found->window : nullptr;
}

WebKitWebView* GtkApp::web_view(std::string_view label) const {
  WindowEntry* found = entry(label);
  // The widget is a WebKitWebView, whose type this side of the engine does
  // not name.
  return found ? reinterpret_cast<WebKitWebView*>(found->page->widget()) : nullptr;
}

void GtkApp::run(RunEventHandler handler) {
  m_run_handler = std::move(handler);
  m_loop = g_main_loop_new(nullptr, FALSE);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    m_signal_sources.push_back(g_unix_signal_add(signal_number, WindowSignals::exit_signal_cb, this));
  }
  if (auto created = create_configured_windows(); !created) {
    // Nothing has been started yet that would need stopping.
    print_error_line("fatal: " + created.error().message);
    exit_process(1);
  }
  guarded("the setup hook", [&] { run_setup_hook(); });
  RunEvent ready(RunEventKind::Ready);
  deliver_run_event(ready);
  // A setup hook or the ready handler may already have decided to exit.
  if (!m_exit_decided) g_main_loop_run(m_loop);
  end_loop();
}

Result<void> GtkApp::create_configured_windows() {
  std::weak_ptr<App> weak = weak_from_this();
  for (const auto& config : this->config().windows) {
    if (!config.create_at_start) continue;
    auto entry = std::make_unique<WindowEntry>();
    entry->app = this;
    entry->label = config.label;
    entry->accel_group = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());

    // On screen first. The making of the window loads modules of the
    // toolkit's, and would wait behind the web engine's libraries; these load
    // now, beside the menu bar, whose labels wait for the fonts.
    auto frame = create_window_frame(config, default_window_icon(), entry->accel_group.get());
    start_loading_web_engine();
    GtkWidget* bar = nullptr;
    if (!m_menu.entries.empty()) {
      MenuBarActions actions;
      actions.on_item = [weak](const std::string& id) {
        if (auto app = weak.lock()) static_cast<GtkApp&>(*app).deliver_menu_event(id);
      };
      WindowEntry* raw = entry.get();
      actions.on_edit = [weak, raw](const char* command) {
        auto app = weak.lock();
        if (!app) return;
        // The entry may be gone if its window closed while the menu was
        // open; look it up by identity.
        auto& self = static_cast<GtkApp&>(*app);
        for (const auto& candidate : self.m_windows) {
          if (candidate.get() == raw && raw->page) raw->page->execute_editing_command(command);
        }
      };
      auto built = build_menu_bar(m_menu, entry->accel_group.get(), std::move(actions));
      // The accelerators were checked during the build, so this holds.
      if (built) bar = built->release();
      if (bar) g_object_force_floating(G_OBJECT(bar));
    }
    if (bar) add_menu_bar(frame, bar);

    entry->window = frame.window;
    WindowEntry* raw = entry.get();
    // The window is on screen; WebKit comes now. A window that cannot show
    // a page is no use, and nothing has been started yet.
    auto engine = load_web_engine();
    if (!engine) {
      gtk_widget_destroy(GTK_WIDGET(frame.window));
      return engine.error();
    }
    // The sandbox must be settled before the first web process starts.
    prepare_default_web_context(**engine, std::move(m_sandbox_probe));
    WebPageSpec spec{config.label, &this->config(), &config, {}};
    if (this->config().web.script_interface) {
      spec.script_requests = [weak, label = config.label](std::string_view page_url, std::string_view body) {
        auto app = weak.lock();
        if (!app) return Result<std::string>(Error{"the application is gone"});
        return app->handle_script_request(label, page_url, body);
      };
    }
    entry->page = (*engine)->create_page(frame.content, spec);
    g_signal_connect(entry->window, "delete-event", G_CALLBACK(WindowSignals::delete_event_cb), raw);
    g_signal_connect(entry->window, "destroy", G_CALLBACK(WindowSignals::destroy_cb), raw);
    g_signal_connect(entry->window, "focus-in-event", G_CALLBACK(WindowSignals::focus_in_cb), raw);
    g_signal_connect(entry->window, "focus-out-event", G_CALLBACK(WindowSignals::focus_out_cb), raw);
    g_signal_connect(entry->window, "configure-event", G_CALLBACK(WindowSignals::configure_cb), raw);
    g_signal_connect(raw->page->widget(), "button-press-event", G_CALLBACK(WindowSignals::button_press_cb),
                     raw);
    // The first page loads before the setup hook runs.
    raw->page->load(config.initial_url);
    {
      std::lock_guard lock(m_mutex);
      m_window_labels.insert(config.label);
    }
    m_windows.push_back(std::move(entry));
  }
  return {};
}

void GtkApp::on_window_destroyed(WindowEntry* entry) {
  std::string label = entry->label;
  {
    std::lock_guard lock(m_mutex);
    m_window_labels.erase(label);
  }
  std::erase_if(m_windows, [entry](const auto& candidate) { return candidate.get() == entry; });
  if (m_tearing_down) return;
  guarded("a window event handler",
          [&] { dispatch_window_event(label, WindowEvent{WindowEventKind::Destroyed}); });
  // The last window is gone: the loop asks to exit, from a fresh turn so
  // that the window's destruction finishes first.
  if (m_windows.empty()) post_to_main([this] { raise_exit_request(); });
}

void GtkApp::raise_exit_request() {
  if (m_exit_decided) return;
  RunEvent request(RunEventKind::ExitRequested);
  deliver_run_event(request);
  if (request.exit_prevented()) return;
  m_exit_decided = true;
  RunEvent exit(RunEventKind::Exit);
  deliver_run_event(exit);
  if (m_loop) g_main_loop_quit(m_loop);
}

void GtkApp::deliver_run_event(RunEvent& event) {
  if (!m_run_handler) return;
  guarded("the run event handler", [&] { m_run_handler(*this, event); });
}

void GtkApp::end_loop() {
  {
    std::lock_guard lock(m_mutex);
    m_ended = true;
  }
  for (unsigned id : m_signal_sources) g_source_remove(id);
  m_signal_sources.clear();
}

void flush_at_exit(std::function<void()> flush) {
  std::lock_guard lock(EXIT_FLUSH_MUTEX);
  EXIT_FLUSHES.push_back(std::move(flush));
}

}  // namespace kesta::platform::gtk
