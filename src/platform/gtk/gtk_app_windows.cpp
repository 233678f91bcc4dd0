// How the application makes a window: its frame on screen first, then the
// menu bar, the web engine and the web view, so that what can show early
// does not wait behind WebKit's libraries.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_window_control.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/sandbox_probe.h"
#include "platform/gtk/web_engine_loader.h"
#include "platform/gtk/web_window.h"
#include "platform/gtk/window_entry.h"
#include "platform/gtk/window_key_actions.h"
#include "platform/gtk/window_signals.h"

namespace kesta::platform::gtk {

Result<WindowEntry*> GtkApp::open_window(const config::WindowConfig& config,
                                         std::unique_ptr<config::WindowConfig> own_config) {
  auto begun = begin_window(config, std::move(own_config));
  if (!begun) return begun.error();
  return finish_window(std::move(*begun));
}

Result<std::unique_ptr<GtkApp::UnfinishedWindow>> GtkApp::begin_window(
    const config::WindowConfig& config, std::unique_ptr<config::WindowConfig> own_config) {
  // A missing web engine fails before there is a window.
  auto present = check_web_engine_present();
  if (!present) return present.error();
  auto window = std::make_unique<UnfinishedWindow>();
  window->config = &config;
  auto& entry = window->entry;
  entry = std::make_unique<WindowEntry>();
  entry->app = this;
  entry->label = config.label;
  entry->own_config = std::move(own_config);
  entry->accel_group = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  // On screen first. The making of the window loads modules of the
  // toolkit's, and would wait behind the web engine's libraries.
  window->frame = create_window_frame(config, default_window_icon(), entry->accel_group.get());
  entry->window = window->frame.window;
  {
    // The window exists: the shell may send it somewhere from now on.
    std::lock_guard lock(m_mutex);
    m_window_labels.insert(config.label);
  }
  return window;
}

Result<WindowEntry*> GtkApp::finish_window(std::unique_ptr<UnfinishedWindow> window) {
  std::weak_ptr<App> weak = weak_from_this();
  const config::WindowConfig& config = *window->config;
  auto& entry = window->entry;
  const WindowFrame& frame = window->frame;
  // WebKit and the libraries it pulls in load on a thread of their own,
  // beside the menu bar, whose labels wait for the fonts. (Threads started
  // while the loader maps them take tens of milliseconds each to start, so
  // the backend's start comes before.)
  start_loading_web_engine();
  // The check of the sandbox runs beside the engine's loading, once the
  // window is up: spawning it takes the main thread 10 to 15 ms, and its
  // bubblewrap would compete with the making of the window for the CPU.
  // Only the first window's pages need it; later ones find it settled.
  if (!m_sandbox_probe) m_sandbox_probe = start_default_context_check();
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
  if (bar) {
    add_menu_bar(frame, bar);
    entry->menu_bar = bar;
    entry->shell_menu_entries = static_cast<int>(m_menu.entries.size());
  }

  WindowEntry* raw = entry.get();
  // The window is on screen; WebKit comes now. A window that cannot show
  // a page is no use.
  auto engine = load_web_engine();
  if (!engine) {
    forget_unfinished(window.get());
    gtk_widget_destroy(GTK_WIDGET(frame.window));
    return engine.error();
  }
  // The sandbox must be settled before the first web process starts.
  prepare_default_web_context(**engine, std::move(m_sandbox_probe));
  WebPageSpec spec{
      config.label, &this->config(), entry->own_config ? entry->own_config.get() : &config, {}, {}, {}};
  if (this->config().web.script_interface) {
    spec.script_requests = [weak, label = config.label](std::string_view page_url, std::string_view document,
                                                        std::string_view body, ScriptReply reply) {
      auto app = weak.lock();
      if (!app) {
        reply(Error{"the application is gone"});
        return;
      }
      app->handle_script_request(label, page_url, body, document, std::move(reply));
    };
  }
  spec.on_document_changed = [weak, label = config.label] {
    if (auto app = weak.lock()) app->page_document_changed(label);
  };
  spec.is_local_content = [weak, label = config.label](std::string_view url) {
    auto app = weak.lock();
    return app && app->is_local_content(label, url);
  };
  entry->page = (*engine)->create_page(frame.content, spec);
  entry->page->set_zoom(m_zoom_level);
  entry->find_bar = std::make_unique<FindBar>(frame.content, *entry->page);
  set_window_key_hook(entry->window,
                      [raw](const GdkEventKey* event) { return act_on_window_key(*raw, event); });
  entry->control = std::make_unique<GtkWindowControl>(*entry);
  g_signal_connect(entry->window, "delete-event", G_CALLBACK(WindowSignals::delete_event_cb), raw);
  g_signal_connect(entry->window, "destroy", G_CALLBACK(WindowSignals::destroy_cb), raw);
  g_signal_connect(entry->window, "focus-in-event", G_CALLBACK(WindowSignals::focus_in_cb), raw);
  g_signal_connect(entry->window, "focus-out-event", G_CALLBACK(WindowSignals::focus_out_cb), raw);
  g_signal_connect(entry->window, "configure-event", G_CALLBACK(WindowSignals::configure_cb), raw);
  g_signal_connect(entry->window, "window-state-event", G_CALLBACK(WindowSignals::window_state_cb), raw);
  g_signal_connect(entry->window, "notify::scale-factor", G_CALLBACK(WindowSignals::scale_factor_cb), raw);
  g_signal_connect(raw->page->widget(), "button-press-event", G_CALLBACK(WindowSignals::button_press_cb),
                   raw);
  // The first page loads before anything the shell sends the window to.
  raw->page->load(config.initial_url);
  forget_unfinished(window.get());
  if (window->first_navigation) raw->page->load(*window->first_navigation);
  m_windows.push_back(std::move(entry));
  return raw;
}

void GtkApp::change_zoom(WindowKeyAction action) {
  m_zoom_level = zoom_after(action, m_zoom_level);
  for (const auto& each : m_windows) {
    if (each->page) each->page->set_zoom(m_zoom_level);
  }
}

void GtkApp::forget_unfinished(UnfinishedWindow* window) {
  std::erase(m_unfinished, window);
  if (window->entry->page) return;
  // It never got its web view: the shell can send it nowhere.
  std::lock_guard lock(m_mutex);
  m_window_labels.erase(window->config->label);
}

Result<void> GtkApp::open_page_window(const NewWindowRequest& request) {
  auto description = std::make_unique<config::WindowConfig>();
  description->label = request.label;
  description->initial_url = request.url;
  description->title = request.title;
  description->width = request.width;
  description->height = request.height;
  description->centered = !request.x;
  description->create_at_start = false;
  const config::WindowConfig& kept = *description;
  auto opened = open_window(kept, std::move(description));
  if (!opened) return opened.error();
  if (request.x && request.y) gtk_window_move((*opened)->window, *request.x, *request.y);
  return {};
}

}  // namespace kesta::platform::gtk
