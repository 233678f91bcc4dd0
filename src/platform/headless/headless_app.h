#pragma once

// The application of the headless platform, for tests. It keeps the same
// contract as the GTK platform's but records what a desktop would show
// (navigations, menus, trays, log records, exit statuses) and lets a test
// drive the events a user would cause (menu clicks, window closes, exit
// requests).
//
// The "main thread" is whichever thread calls start()/pump()/run(); tests
// usually stay on one thread and pump posted tasks by hand.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/headless/headless_trays.h"

namespace kesta::platform::headless {

struct Navigation {
  std::string label;
  std::string url;
};

// A record the shell wrote to the log.
struct LogRecord {
  LogLevel level;
  std::string message;
};

// An event handed to one document of a window's page.
struct PageDelivery {
  std::string label;
  std::string document;
  nlohmann::json detail;
};

class HeadlessApp final : public App {
 public:
  HeadlessApp(AppDefinition definition, config::ShellConfig config, bool fail_trays);
  ~HeadlessApp() override;

  // Starts facilities and builds the menu (the platform's build step).
  Result<void> build();

  // --- App ---
  bool navigate(std::string_view label, const std::string& url) override;
  bool post_to_main(std::function<void()> task) override;
  Result<TrayHandle> create_tray(TraySpec spec) override;
  Result<std::unique_ptr<PageTray>> create_page_tray(PageTraySpec spec) override;
  void install_log_sink(std::shared_ptr<LogSink> sink) override;
  void write_log(LogLevel level, std::string_view message) override;
  void request_exit() override;
  void exit_process(int status) override;
  // start(), then pump tasks until stop() or exit_process().
  void run(RunEventHandler handler) override;
  std::vector<std::string> window_labels() const override;
  std::optional<std::string> page_url(std::string_view label) const override;

  // --- test controls ---
  // Creates the configured windows, runs the setup hook, delivers Ready.
  void start(RunEventHandler handler);
  // Runs every task posted so far (and those they post); returns how many ran.
  size_t pump();
  // Waits up to `timeout` for a posted task, then pumps.
  size_t pump_for(std::chrono::milliseconds timeout);
  void stop();
  void fire_menu_event(const std::string& id);
  // A close request from the window's close button: handlers see
  // CloseRequested, then the window goes; the last one raises an exit request.
  void close_window(const std::string& label);

  // A window that a page opened, beside the configured ones.
  void add_window(const std::string& label);
  // A window event, as the desktop would raise it.
  void fire_window_event(const std::string& label, const WindowEvent& event);
  // The window's page now shows `url`: a new document named `document`
  // when `new_document`, else the same document at another address (as
  // after history.pushState).
  enum class DocumentChange { new_document, same_document };
  void show_page(const std::string& label, const std::string& url, const std::string& document,
                 DocumentChange change = DocumentChange::new_document);
  // Every event handed to a page's document that was still there.
  const std::vector<PageDelivery>& page_deliveries() const { return m_page_deliveries; }

  std::vector<Navigation> navigations() const;
  bool wait_for_navigations(size_t count, std::chrono::milliseconds timeout) const;
  std::optional<int> exit_status() const;
  bool wait_for_exit(std::chrono::milliseconds timeout) const;
  const std::optional<Menu>& installed_menu() const { return m_menu; }
  const std::vector<std::shared_ptr<TrayRecord>>& trays() const { return m_trays; }
  // Every page tray made, in order, the destroyed ones too.
  const std::vector<std::shared_ptr<PageTrayRecord>>& page_trays() const { return m_page_trays; }
  std::shared_ptr<LogSink> log_sink() const;
  // Every record written with write_log(), in order.
  std::vector<LogRecord> logged() const;
  // What the machine's TCP tables hold from now on. At first: one listener
  // of this process's effective user on 127.0.0.1 at the front end's port,
  // as when the user serves the front end.
  void set_tcp_sockets(Result<std::vector<procfs::TcpSocket>> sockets);
  // The window system that the script interface's window operations ask;
  // none unless a test hands one over, which outlives the application.
  void set_window_system(WindowSystem* system) { m_window_system = system; }
  WindowSystem* window_system() override { return m_window_system; }
  // PNG only, with libpng.
  ImageDecoder image_decoder() const override;
  // Every run event the handler was given, in order.
  const std::vector<RunEventKind>& run_events() const { return m_run_events; }

 private:
  void deliver_run_event(RunEvent& event);
  Result<std::vector<procfs::TcpSocket>> tcp_sockets() const override;
  void deliver_page_event(const std::string& label, const std::string& document, const std::string& detail,
                          std::function<void(bool)> done) override;

  bool m_fail_trays;
  std::optional<Menu> m_menu;
  RunEventHandler m_run_handler;
  std::vector<RunEventKind> m_run_events;                     // main thread only
  std::vector<std::shared_ptr<TrayRecord>> m_trays;           // main thread only
  std::vector<std::shared_ptr<PageTrayRecord>> m_page_trays;  // main thread only
  // What each window's page shows: its address and its document; main
  // thread only.
  struct Page {
    std::string url;
    std::string document;
  };
  std::map<std::string, Page, std::less<>> m_pages;
  std::vector<PageDelivery> m_page_deliveries;  // main thread only

  mutable std::mutex m_mutex;  // guards everything below
  mutable std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  std::vector<std::string> m_windows;
  std::vector<Navigation> m_navigations;
  std::optional<int> m_exit_status;
  std::shared_ptr<LogSink> m_log_sink;
  std::vector<LogRecord> m_logged;
  Result<std::vector<procfs::TcpSocket>> m_tcp_sockets;
  WindowSystem* m_window_system = nullptr;  // not owned; main thread only
  bool m_stopped = false;
};

}  // namespace kesta::platform::headless
