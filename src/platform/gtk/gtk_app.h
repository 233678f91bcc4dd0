#pragma once

// The application on GTK 3 and WebKitGTK 4.1.
//
// GtkApp owns the GLib main loop it runs, the windows it created from the
// configuration (each a GtkWindow with the application menu bar and a
// WebKitWebView), and the sources it installed (POSIX signals). The windows
// are created when run() starts, before the setup hook. navigate(),
// post_to_main(), request_exit() and exit_process() may be called from any
// thread; everything else belongs to the main thread, the one that calls
// run().
//
// A configured window is made in two steps around the setup hook: its
// frame goes on screen first and the setup hook runs (so the backend starts
// beside the web engine's loading), then its menu bar and web view come.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content_policy/app_origins.h"
#include "platform/app.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_window_system.h"
#include "platform/gtk/web_window.h"
#include "platform/window_keys.h"
#include "platform/window_types.h"

using GtkWindow = struct _GtkWindow;
using WebKitWebView = struct _WebKitWebView;

namespace kesta::platform::gtk {

struct WindowEntry;
class SandboxProbe;
class ThemeWatch;

class GtkApp final : public App, public AppWindows {
 public:
  GtkApp(AppDefinition definition, config::ShellConfig config);
  ~GtkApp() override;

  // Starts the facilities and builds the application menu; no window yet.
  Result<void> build();

  // --- App ---
  bool navigate(std::string_view label, const std::string& url) override;
  bool post_to_main(std::function<void()> task) override;
  Result<TrayHandle> create_tray(TraySpec spec) override;
  Result<std::unique_ptr<PageTray>> create_page_tray(PageTraySpec spec) override;
  void install_log_sink(std::shared_ptr<LogSink> sink) override;
  void write_log(LogLevel level, std::string_view message) override;
  void request_exit() override;
  [[noreturn]] void exit_process(int status) override;
  // Returns once the loop has quit (an exit request that was not prevented).
  void run(RunEventHandler handler) override;

  // A menu item with this identifier was chosen (in a tray menu, say):
  // every menu handler runs, in order. Main thread only.
  void deliver_menu_event(const std::string& id);

  // The widgets of a window, for the platform's own tests; main thread
  // only, nullptr when there is no such window (and, for the web view,
  // while the setup hook runs: the web view comes after it).
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  // Whether the loop has ended; any thread.
  bool loop_ended() const;

  WindowSystem* window_system() override { return &m_window_system; }
  // gdk-pixbuf's loaders: PNG, JPEG, GIF, ICO and what else is installed.
  ImageDecoder image_decoder() const override;
  std::vector<std::string> window_labels() const override;
  std::optional<std::string> page_url(std::string_view label) const override;

  // --- AppWindows: for the window operations of page scripts ---
  WindowEntry* entry(std::string_view label) const override;
  std::vector<WindowEntry*> entries() const override;
  Result<void> open_page_window(const NewWindowRequest& request) override;
  std::vector<std::string> app_origins() const override;
  Theme theme() const override;
  // Zooms every window's page in, out or back to its own size; the level is
  // kept for the run and given to windows made later. Main thread only.
  void change_zoom(WindowKeyAction action);

 protected:
  void deliver_page_event(const std::string& label, const std::string& document, const std::string& detail,
                          std::function<void(bool)> done) override;

 private:
  friend struct WindowSignals;

  // A window on screen whose web view is still to come.
  struct UnfinishedWindow {
    std::unique_ptr<WindowEntry> entry;
    const config::WindowConfig* config = nullptr;  // lives as long as the entry
    WindowFrame frame;
    // Where the shell sent the window before its web view existed.
    std::optional<std::string> first_navigation;
  };

  // `own_config` is kept with the window when it is not the configuration's.
  Result<WindowEntry*> open_window(const config::WindowConfig& config,
                                   std::unique_ptr<config::WindowConfig> own_config);
  // Puts the window's frame on screen and starts loading the web engine;
  // fails when the engine's module is not there.
  Result<std::unique_ptr<UnfinishedWindow>> begin_window(const config::WindowConfig& config,
                                                         std::unique_ptr<config::WindowConfig> own_config);
  // Adds the menu bar and the web view, which loads the window's first
  // page; fails when the web engine cannot be loaded.
  Result<WindowEntry*> finish_window(std::unique_ptr<UnfinishedWindow> window);
  void forget_unfinished(UnfinishedWindow* window);
  void on_window_destroyed(WindowEntry* entry);
  // Shows "main" again when no window is left on screen.
  void reveal_main_if_nothing_shown();
  void raise_exit_request();
  void deliver_run_event(RunEvent& event);
  void end_loop();

  Menu m_menu;
  RunEventHandler m_run_handler;
  GtkWindowSystem m_window_system{*this};
  GMainLoopPtr m_loop;                                  // main thread only
  std::vector<unsigned> m_signal_sources;               // main thread only
  std::vector<std::unique_ptr<WindowEntry>> m_windows;  // main thread only
  // The windows being made; owned by whoever makes them. Main thread only.
  std::vector<UnfinishedWindow*> m_unfinished;
  bool m_exit_decided = false;  // main thread only
  bool m_tearing_down = false;  // main thread only
  // The sandbox check, under way while the first window is made.
  std::unique_ptr<SandboxProbe> m_sandbox_probe;  // main thread only

  std::unique_ptr<ThemeWatch> m_theme_watch;  // main thread only
  // The page zoom of every window; main thread only.
  double m_zoom_level = 1.0;
  // Page trays made so far, which numbers their identifiers; main thread only.
  uint64_t m_page_trays_made = 0;

  mutable std::mutex m_mutex;  // guards m_window_labels and m_ended
  std::set<std::string, std::less<>> m_window_labels;
  bool m_ended = false;
  content_policy::AppOrigins m_app_origins;  // any thread
};

// Adds a function that exit_process() calls before the process ends, for
// buffers that must reach their files (a log, say). Any thread.
void flush_at_exit(std::function<void()> flush);

}  // namespace kesta::platform::gtk
