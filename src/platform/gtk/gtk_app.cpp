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
#include "platform/gtk/gtk_page_tray.h"
#include "platform/gtk/guarded.h"
#include "platform/gtk/indicator_tray.h"
#include "platform/gtk/log_routing.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/pixbuf_decoder.h"
#include "platform/gtk/sandbox_probe.h"
#include "platform/gtk/theme_watch.h"
#include "platform/gtk/web_rendering.h"
#include "platform/gtk/window_entry.h"
#include "platform/gtk/window_signals.h"

namespace kesta::platform::gtk {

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

GtkApp::GtkApp(AppDefinition definition, config::ShellConfig config)
    : App(std::move(definition), std::move(config)) {}

GtkApp::~GtkApp() {
  m_tearing_down = true;
  m_theme_watch.reset();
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
}

Result<void> GtkApp::build() {
  auto menu = start_and_build_menu();
  if (!menu) return menu.error();
  // A shortcut GTK cannot express fails the build now, not when the first
  // window is made.
  auto checked = check_accelerators(menu->entries);
  if (!checked) return checked.error();
  m_menu = std::move(*menu);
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
  // The shell's own destinations are the app's pages: a page may open
  // another window on them.
  m_app_origins.record_shell_destination(url);
  return post_to_main([this, label = std::string(label), url] {
    if (WindowEntry* found = entry(label)) {
      found->page->load(url);
      return;
    }
    // Its web view is still to come; the load follows its first page.
    for (UnfinishedWindow* unfinished : m_unfinished) {
      if (unfinished->entry->label == label) unfinished->first_navigation = url;
    }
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

Result<std::unique_ptr<PageTray>> GtkApp::create_page_tray(PageTraySpec spec) {
  // A number never used before in this run: the item's bus path comes from
  // the identifier, and no page tray may take over another's, or the
  // backend's "kesta_tray".
  return GtkPageTray::create("kesta_page_" + std::to_string(++m_page_trays_made), std::move(spec));
}

void GtkApp::install_log_sink(std::shared_ptr<LogSink> sink) {
  bool installed = sink != nullptr;
  set_log_sink(std::move(sink));
  // Chosen before there was a log to say it in.
  if (installed && cpu_drawing_chosen()) g_log(LOG_DOMAIN, G_LOG_LEVEL_INFO, "%s", CPU_DRAWING_NOTE);
}

void GtkApp::write_log(LogLevel level, std::string_view message) {
  // GLib's error level would end the process: the worst a record of the
  // shell's own may be is critical.
  GLogLevelFlags flags = G_LOG_LEVEL_DEBUG;
  switch (level) {
    case LogLevel::Error:
      flags = G_LOG_LEVEL_CRITICAL;
      break;
    case LogLevel::Warn:
      flags = G_LOG_LEVEL_WARNING;
      break;
    case LogLevel::Info:
      flags = G_LOG_LEVEL_INFO;
      break;
    case LogLevel::Debug:
    case LogLevel::Trace:
      break;
  }
  const std::string text(message);
  g_log(LOG_DOMAIN, flags, "%s", text.c_str());
}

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
  if (WindowEntry* found = entry(label)) return found->window;
  // A window whose web view is still to come is on screen already.
  for (const UnfinishedWindow* unfinished : m_unfinished) {
    if (unfinished->entry->label == label) return unfinished->entry->window;
  }
  return nullptr;
}

WebKitWebView* GtkApp::web_view(std::string_view label) const {
  WindowEntry* found = entry(label);
  // The widget is a WebKitWebView, whose type this side of the engine does
  // not name.
  return found ? reinterpret_cast<WebKitWebView*>(found->page->widget()) : nullptr;
}

void GtkApp::run(RunEventHandler handler) {
  m_run_handler = std::move(handler);
  m_loop = GMainLoopPtr::adopt(g_main_loop_new(nullptr, FALSE));
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    m_signal_sources.push_back(g_unix_signal_add(signal_number, WindowSignals::exit_signal_cb, this));
  }
  // The windows go on screen, then the backend starts, and its start
  // overlaps the web engine's: the engine's libraries, the sandbox check,
  // the menu bar and the web view come while the backend starts. A window
  // the backend is ready for before its web view exists goes there once
  // the web view has taken its first page.
  std::vector<std::unique_ptr<UnfinishedWindow>> unfinished;
  for (const auto& config : this->config().windows) {
    if (!config.create_at_start) continue;
    auto begun = begin_window(config, nullptr);
    if (!begun) {
      // Nothing has been started yet that would need stopping.
      print_error_line("fatal: " + begun.error().message);
      exit_process(1);
    }
    m_unfinished.push_back(begun->get());
    unfinished.push_back(std::move(*begun));
  }
  m_theme_watch = std::make_unique<ThemeWatch>([this](Theme theme) {
    WindowEvent changed{WindowEventKind::ThemeChanged};
    changed.theme = theme;
    for (const std::string& label : window_labels()) dispatch_window_event(label, changed);
  });
  guarded("the setup hook", [&] { run_setup_hook(); });
  for (auto& window : unfinished) {
    auto finished = finish_window(std::move(window));
    if (!finished) {
      // The module was there but could not be loaded. The backend, if the
      // setup hook started one, ends with the process: it gets SIGTERM
      // when the thread that started it (this one) ends.
      print_error_line("fatal: " + finished.error().message);
      exit_process(1);
    }
  }
  m_unfinished.clear();
  RunEvent ready(RunEventKind::Ready);
  deliver_run_event(ready);
  // A setup hook or the ready handler may already have decided to exit.
  if (!m_exit_decided) g_main_loop_run(m_loop.get());
  end_loop();
}

std::vector<WindowEntry*> GtkApp::entries() const {
  std::vector<WindowEntry*> list;
  for (const auto& entry : m_windows) list.push_back(entry.get());
  return list;
}

ImageDecoder GtkApp::image_decoder() const { return decode_with_pixbuf; }

std::vector<std::string> GtkApp::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& entry : m_windows) labels.push_back(entry->label);
  return labels;
}

std::optional<std::string> GtkApp::page_url(std::string_view label) const {
  WindowEntry* found = entry(label);
  if (!found || !found->page) return std::nullopt;
  std::string url = found->page->current_url();
  if (url.empty()) return std::nullopt;
  return url;
}

void GtkApp::deliver_page_event(const std::string& label, const std::string& document,
                                const std::string& detail, std::function<void(bool)> done) {
  WindowEntry* found = entry(label);
  if (!found || !found->page) {
    done(false);
    return;
  }
  // The answer comes from the web process, maybe after the application is
  // gone: it is dropped then.
  std::weak_ptr<App> weak = weak_from_this();
  found->page->deliver_script_event(document, detail, [weak, done = std::move(done)](bool delivered) {
    if (weak.lock()) done(delivered);
  });
}

std::vector<std::string> GtkApp::app_origins() const { return m_app_origins.origins(); }

Theme GtkApp::theme() const { return m_theme_watch ? m_theme_watch->current() : Theme::light; }

void GtkApp::on_window_destroyed(WindowEntry* entry) {
  std::string label = entry->label;
  {
    std::lock_guard lock(m_mutex);
    m_window_labels.erase(label);
  }
  std::erase_if(m_windows, [entry](const auto& candidate) { return candidate.get() == entry; });
  if (m_tearing_down) return;
  reveal_main_if_nothing_shown();
  guarded("a window event handler",
          [&] { dispatch_window_event(label, WindowEvent{WindowEventKind::Destroyed}); });
  // The last window is gone: the loop asks to exit, from a fresh turn so
  // that the window's destruction finishes first.
  if (m_windows.empty()) post_to_main([this] { raise_exit_request(); });
}

void GtkApp::reveal_main_if_nothing_shown() {
  WindowEntry* main = entry(config::MAIN_WINDOW_LABEL);
  // Without "main" the program is on its way out.
  if (!main) return;
  for (const auto& each : m_windows) {
    if (gtk_widget_get_visible(GTK_WIDGET(each->window))) return;
  }
  // A page hid "main" and the last window on screen went: nothing else
  // could ever show it again.
  gtk_widget_show(GTK_WIDGET(main->window));
}

void GtkApp::raise_exit_request() {
  if (m_exit_decided) return;
  RunEvent request(RunEventKind::ExitRequested);
  deliver_run_event(request);
  if (request.exit_prevented()) return;
  m_exit_decided = true;
  RunEvent exit(RunEventKind::Exit);
  deliver_run_event(exit);
  if (m_loop) g_main_loop_quit(m_loop.get());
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
