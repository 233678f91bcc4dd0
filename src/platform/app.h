#pragma once

// The window-and-webview application shell, as the shell's own code sees it.
//
// An App is built from an AppBuilder by a platform (GTK or headless). It owns
// the registered facilities, the managed state and the handler lists, and it
// runs the event loop on the main thread. Threads other than the main thread
// may call only navigate(), post_to_main(), request_exit(), exit_process(),
// state() and facility(); everything else is main-thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "config/shell_config.h"
#include "platform/events.h"
#include "platform/facility.h"
#include "platform/image_decoder.h"
#include "platform/log_sink.h"
#include "platform/menu.h"
#include "platform/notification.h"
#include "platform/page_scripts.h"
#include "platform/page_tray.h"
#include "platform/tray.h"
#include "platform/user_folders.h"
#include "platform/window_system.h"
#include "procfs/tcp_table.h"

namespace kesta::platform {

class App;
using AppHandle = std::shared_ptr<App>;

using WindowEventHandler = std::function<void(const WindowRef&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
using SetupHook = std::function<void(App&)>;
using MenuBuilder = std::function<Result<Menu>(App&)>;

// One value per type, reachable from any thread through the application.
class StateRegistry {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    m_values[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = m_values.find(std::type_index(typeid(T)));
    if (it == m_values.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  // Filled before the build, read-only afterwards: no lock needed.
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

struct NamedFacility {
  std::string name;
  std::shared_ptr<Facility> facility;
};

// Everything main() registers, in registration order.
struct AppDefinition {
  std::vector<NamedFacility> facilities;
  StateRegistry states;
  MenuBuilder menu_builder;
  SetupHook setup;
  std::vector<MenuHandler> menu_handlers;
  std::vector<WindowEventHandler> window_handlers;
  // The layer that answers page scripts; without one, every request is
  // refused and no page is local content.
  std::shared_ptr<PageScripts> page_scripts;
  // What was registered, in order ("facility:single-instance", "state",
  // "menu-builder", "setup", "menu-handler", "window-handler",
  // "page-scripts").
  std::vector<std::string> registration_log;
};

class AppBuilder {
 public:
  AppBuilder& register_facility(std::string name, std::shared_ptr<Facility> facility);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    m_definition.states.put<T>(std::move(value));
    m_definition.registration_log.emplace_back("state");
    return *this;
  }
  AppBuilder& set_menu_builder(MenuBuilder builder);
  AppBuilder& set_setup(SetupHook hook);
  AppBuilder& add_menu_handler(MenuHandler handler);
  AppBuilder& add_window_event_handler(WindowEventHandler handler);
  // The layer that answers page scripts.
  AppBuilder& set_page_scripts(std::shared_ptr<PageScripts> scripts);
  // State registered so far, for what is assembled after it.
  template <class T>
  std::shared_ptr<T> state() const {
    return m_definition.states.get<T>();
  }

  const std::vector<std::string>& registration_log() const { return m_definition.registration_log; }
  AppDefinition take_definition() { return std::move(m_definition); }

 private:
  AppDefinition m_definition;
};

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A handle that keeps the application alive, for threads.
  AppHandle handle() { return shared_from_this(); }

  const config::ShellConfig& config() const { return m_config; }

  // Managed state lookup; nullptr when no such state was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return m_definition.states.get<T>();
  }

  // The facility registered under `name`, if it has the type T.
  template <class T>
  std::shared_ptr<T> facility(std::string_view name) const {
    for (const auto& entry : m_definition.facilities) {
      if (entry.name == name) return std::dynamic_pointer_cast<T>(entry.facility);
    }
    return nullptr;
  }

  // Asks the web view of the window `label` to load `url`. Any thread; does
  // not wait for the load. False when there is no such window or the loop has
  // ended.
  virtual bool navigate(std::string_view label, const std::string& url) = 0;

  // Runs `task` later on the main thread, after tasks posted before it.
  // False, and the task is dropped, when the loop has ended.
  virtual bool post_to_main(std::function<void()> task) = 0;

  // Main thread only. The tray's handler joins the menu handler list.
  virtual Result<TrayHandle> create_tray(TraySpec spec) = 0;
  // A page's tray, shown at once, empty, beside every other tray; what it
  // reports never reaches the menu handlers. Main thread only.
  virtual Result<std::unique_ptr<PageTray>> create_page_tray(PageTraySpec) {
    return Error{"this platform has no tray"};
  }

  // Appends a menu handler and returns its key; main thread only.
  uint64_t add_menu_handler(MenuHandler handler);
  void remove_menu_handler(uint64_t key);

  virtual std::optional<config::Icon> default_window_icon() const { return m_config.default_window_icon; }

  // Routes the platform components' log records into `sink` from now on.
  virtual void install_log_sink(std::shared_ptr<LogSink> sink) = 0;

  // One record of the shell's own for the log (never for its printed
  // output). Any thread.
  virtual void write_log(LogLevel level, std::string_view message) = 0;

  // Asks the event loop to exit: raises ExitRequested on the main thread.
  // Any thread.
  virtual void request_exit() = 0;

  // --- What pages ask, handed to the page-script layer (main thread only) ---

  // A page script in the window `label`, showing `page_url`, sent `body`
  // from the document `document`; `reply` takes the JSON text of the result
  // or the error for the page, now or later.
  void handle_script_request(std::string_view label, std::string_view page_url, std::string_view body,
                             std::string_view document, ScriptReply reply);
  // The same, for a caller that waits for nothing (tests): the answer when
  // it comes during the call, else the error that it comes later.
  Result<std::string> handle_script_request(std::string_view label, std::string_view page_url,
                                            std::string_view body, std::string_view document = {});
  // Whether the page is local content at this moment.
  bool is_local_content(std::string_view label, std::string_view page_url);
  // The window `label` shows a new document.
  void page_document_changed(std::string_view label);

  // Hands one event (`detail`, a JSON text) to one document of a window's
  // page. `done` learns, now or later on the main thread, whether that
  // document was still there to take it; it is never called after the
  // application is gone.
  virtual void deliver_page_event(const std::string& label, const std::string& document,
                                  const std::string& detail, std::function<void(bool delivered)> done) = 0;

  // The network namespace's listening TCP sockets now, from the kernel
  // (procfs::read_listening_sockets); the headless platform has a table of
  // its own. Main thread only.
  virtual Result<std::vector<procfs::TcpSocket>> tcp_sockets() const;

  // What reads the encoded images that pages hand over (PNG at least);
  // empty on a platform that reads none. Any thread.
  virtual ImageDecoder image_decoder() const { return {}; }

  // The windows and the screen, for the script interface; nullptr on a
  // platform without them. Main thread only.
  virtual WindowSystem* window_system() { return nullptr; }

  // The labels of the windows that exist, oldest first. Main thread only.
  virtual std::vector<std::string> window_labels() const = 0;
  // The address of the document that the window shows; nothing when there
  // is no such window or it shows nothing yet. Main thread only.
  virtual std::optional<std::string> page_url(std::string_view label) const = 0;

  // Ends the process with `status` after flushing what it has written.
  // The real platforms do not return; the headless one records the status.
  virtual void exit_process(int status) = 0;

  // Creates the configured windows, runs the setup hook, then delivers loop
  // events to `handler` until the process ends.
  virtual void run(RunEventHandler handler) = 0;

 protected:
  App(AppDefinition definition, config::ShellConfig config);

  // Starts the facilities in registration order, then builds the menu.
  // The platform installs the menu it returns.
  Result<Menu> start_and_build_menu();

  // Delivers a menu activation to every handler, in registration order. A
  // handler added or removed during the delivery takes effect next time.
  void dispatch_menu_event(const MenuEvent& event);
  void dispatch_window_event(const std::string& label, const WindowEvent& event);
  void run_setup_hook();

 private:
  AppDefinition m_definition;
  config::ShellConfig m_config;
  // Menu handlers with their keys; main thread only.
  std::vector<std::pair<uint64_t, MenuHandler>> m_menu_handlers;
  uint64_t m_next_handler_key = 1;
};

// A window-and-webview platform: builds applications and supplies the
// facilities that need the desktop.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::shared_ptr<NotificationFacility> make_notification_facility() = 0;
  // Where the desktop keeps the user's folders. Any thread.
  virtual UserFolderLookup user_folders() const = 0;
  virtual Result<AppHandle> build(AppBuilder builder, config::ShellConfig config) = 0;
};

}  // namespace kesta::platform
