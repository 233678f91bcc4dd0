/*
 * Stands in for a desktop application by keeping windows, navigations, trays, logs and an exit
 * status in plain containers. Work from other threads enters through post_to_main() and waits in
 * m_tasks until the main thread takes it out with pump(), pump_for() or run(). One mutex guards
 * the queue and the recorded state that other threads may read, and m_changed wakes whoever waits
 * for a task, a navigation, a stop or an exit status. The mutex is not recursive, so hooks,
 * handlers and tasks are called with it released.
 */
#include "platform/headless/headless_app.h"

#include <unistd.h>

#include <algorithm>

#include "content_policy/front_end.h"
#include "platform/headless/png_decoder.h"

namespace kesta::platform::headless {

namespace {

// The user's own server at the front end's port.
std::vector<procfs::TcpSocket> users_front_end(const config::ShellConfig& config) {
  procfs::TcpSocket listener;
  listener.address = {127, 0, 0, 1};
  // When front_end_port() gives no value the listener is recorded on port 0, so the list still
  // holds one entry.
  listener.port = content_policy::front_end_port(config).value_or(0);
  listener.state = procfs::LISTEN_STATE;
  listener.uid = static_cast<uint32_t>(::geteuid());
  listener.inode = 1;
  return {listener};
}

}  // namespace

// The config parameter has already been moved into App when m_tcp_sockets is initialized, so the
// port is read through this->config().
HeadlessApp::HeadlessApp(AppDefinition definition, config::ShellConfig config, bool fail_trays)
    : App(std::move(definition), std::move(config)),
      m_fail_trays(fail_trays),
      m_tcp_sockets(users_front_end(this->config())) {}

HeadlessApp::~HeadlessApp() = default;

Result<void> HeadlessApp::build() {
  auto menu = start_and_build_menu();
  if (!menu) return menu.error();
  m_menu = std::move(*menu);
  return {};
}

// Only records the request: page_url() keeps its answer until show_page() is called. An unlisted
// label, or a call after stop(), gives false and records nothing.
bool HeadlessApp::navigate(std::string_view label, const std::string& url) {
  std::lock_guard lock(m_mutex);
  if (m_stopped) return false;
  if (std::find(m_windows.begin(), m_windows.end(), label) == m_windows.end()) return false;
  m_navigations.push_back({std::string(label), url});
  m_changed.notify_all();
  return true;
}

ImageDecoder HeadlessApp::image_decoder() const { return decode_png; }

// After stop() the task is refused and dropped, so a caller that depends on it must check the
// result.
bool HeadlessApp::post_to_main(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_stopped) return false;
  m_tasks.push_back(std::move(task));
  m_changed.notify_all();
  return true;
}

Result<TrayHandle> HeadlessApp::create_tray(TraySpec spec) {
  if (m_fail_trays) return Error{"no tray host on this desktop"};
  // Copied before spec moves into the record, which keeps its own handler as well.
  MenuHandler handler = spec.handler;
  auto record = std::make_shared<TrayRecord>(TrayRecord{std::move(spec), true});
  m_trays.push_back(record);
  uint64_t key = handler ? add_menu_handler(std::move(handler)) : 0;
  return make_tray(weak_from_this(), std::move(record), key);
}

Result<std::unique_ptr<PageTray>> HeadlessApp::create_page_tray(PageTraySpec spec) {
  if (m_fail_trays) return Error{"no tray host on this desktop"};
  auto record = std::make_shared<PageTrayRecord>();
  // Records of destroyed trays stay in the list, so numbers are not reused: with two made so far,
  // the next is kesta_page_3.
  record->bus_id = "kesta_page_" + std::to_string(m_page_trays.size() + 1);
  record->on_clicked = std::move(spec.on_clicked);
  m_page_trays.push_back(record);
  return make_page_tray(std::move(record));
}

void HeadlessApp::install_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(m_mutex);
  m_log_sink = std::move(sink);
}

std::shared_ptr<LogSink> HeadlessApp::log_sink() const {
  std::lock_guard lock(m_mutex);
  return m_log_sink;
}

void HeadlessApp::write_log(LogLevel level, std::string_view message) {
  std::lock_guard lock(m_mutex);
  m_logged.push_back({level, std::string(message)});
}

std::vector<LogRecord> HeadlessApp::logged() const {
  std::lock_guard lock(m_mutex);
  return m_logged;
}

void HeadlessApp::set_tcp_sockets(Result<std::vector<procfs::TcpSocket>> sockets) {
  std::lock_guard lock(m_mutex);
  m_tcp_sockets = std::move(sockets);
}

Result<std::vector<procfs::TcpSocket>> HeadlessApp::tcp_sockets() const {
  std::lock_guard lock(m_mutex);
  return m_tcp_sockets;
}

void HeadlessApp::request_exit() {
  // Posted, so the handler sees ExitRequested from the pumping thread and not inside the caller.
  // Exit is delivered before stop(), while post_to_main() still accepts tasks; those run in the
  // same pump().
  post_to_main([this] {
    RunEvent event(RunEventKind::ExitRequested);
    deliver_run_event(event);
    if (!event.exit_prevented()) {
      RunEvent exit_event(RunEventKind::Exit);
      deliver_run_event(exit_event);
      stop();
    }
  });
}

void HeadlessApp::exit_process(int status) {
  std::lock_guard lock(m_mutex);
  // The first status wins: exit_process(3) followed by exit_process(0) leaves 3. Control returns
  // to the caller, and tasks can still be posted.
  if (!m_exit_status) m_exit_status = status;
  m_changed.notify_all();
}

void HeadlessApp::deliver_run_event(RunEvent& event) {
  m_run_events.push_back(event.kind());
  if (m_run_handler) m_run_handler(*this, event);
}

void HeadlessApp::start(RunEventHandler handler) {
  m_run_handler = std::move(handler);
  {
    // Labels go in before the setup hook so that the hook can already navigate to them; the lock
    // ends first because navigate() takes it too.
    std::lock_guard lock(m_mutex);
    for (const auto& window : config().windows) {
      if (window.create_at_start) m_windows.push_back(window.label);
    }
  }
  run_setup_hook();
  RunEvent ready(RunEventKind::Ready);
  deliver_run_event(ready);
}

size_t HeadlessApp::pump() {
  size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(m_mutex);
      if (m_tasks.empty()) return ran;
      // Moved out and run after the lock is released, since a task may call post_to_main(), which
      // takes the same mutex. A task that keeps reposting itself would keep this loop from
      // returning.
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
    ++ran;
  }
}

size_t HeadlessApp::pump_for(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(m_mutex);
    // A stop ends the wait early too; pump() then returns 0 if nothing is queued.
    m_changed.wait_for(lock, timeout, [this] { return !m_tasks.empty() || m_stopped; });
  }
  return pump();
}

void HeadlessApp::run(RunEventHandler handler) {
  start(std::move(handler));
  while (true) {
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return !m_tasks.empty() || m_stopped || m_exit_status; });
      // Tasks already queued at a stop or exit still run, because the loop leaves only when the
      // queue is empty.
      if ((m_stopped || m_exit_status) && m_tasks.empty()) return;
    }
    pump();
  }
}

void HeadlessApp::stop() {
  std::lock_guard lock(m_mutex);
  m_stopped = true;
  m_changed.notify_all();
}

void HeadlessApp::fire_menu_event(const std::string& id) { dispatch_menu_event(MenuEvent{id}); }

void HeadlessApp::close_window(const std::string& label) {
  {
    std::lock_guard lock(m_mutex);
    if (std::find(m_windows.begin(), m_windows.end(), label) == m_windows.end()) return;
  }
  // Dispatched while the window is still listed, so a handler can still navigate it. The window
  // goes whatever the handlers do.
  dispatch_window_event(label, WindowEvent{WindowEventKind::CloseRequested});
  bool none_left = false;
  {
    std::lock_guard lock(m_mutex);
    std::erase(m_windows, label);
    none_left = m_windows.empty();
  }
  m_pages.erase(label);
  dispatch_window_event(label, WindowEvent{WindowEventKind::Destroyed});
  // Comes after Destroyed and only posts, so ExitRequested reaches the run handler on a later
  // task, after both window events.
  if (none_left) request_exit();
}

std::vector<Navigation> HeadlessApp::navigations() const {
  std::lock_guard lock(m_mutex);
  return m_navigations;
}

bool HeadlessApp::wait_for_navigations(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // Counts navigations made before the call too: with two recorded, waiting for two returns true
  // at once. A timeout gives false.
  return m_changed.wait_for(lock, timeout, [&] { return m_navigations.size() >= count; });
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::lock_guard lock(m_mutex);
  return m_windows;
}

std::optional<std::string> HeadlessApp::page_url(std::string_view label) const {
  auto page = m_pages.find(label);
  if (page == m_pages.end()) return std::nullopt;
  return page->second.url;
}

void HeadlessApp::add_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  m_windows.push_back(label);
}

void HeadlessApp::fire_window_event(const std::string& label, const WindowEvent& event) {
  dispatch_window_event(label, event);
}

void HeadlessApp::show_page(const std::string& label, const std::string& url, const std::string& document,
                            DocumentChange change) {
  // Stored before page_document_changed() runs, so page_url() already gives the new address during
  // that call.
  m_pages[label] = Page{url, document};
  if (change == DocumentChange::new_document) page_document_changed(label);
}

void HeadlessApp::deliver_page_event(const std::string& label, const std::string& document,
                                     const std::string& detail, std::function<void(bool)> done) {
  // A real page answers later, from the web process: so does this one.
  post_to_main([this, label, document, detail, done = std::move(done)] {
    // Looked up when the task runs, not when it was posted: if show_page() replaced document "a"
    // by "b" in between, an event for "a" is not recorded and done receives false.
    auto page = m_pages.find(label);
    const bool there = page != m_pages.end() && page->second.document == document;
    if (there) m_page_deliveries.push_back({label, document, nlohmann::json::parse(detail)});
    done(there);
  });
}

std::optional<int> HeadlessApp::exit_status() const {
  std::lock_guard lock(m_mutex);
  return m_exit_status;
}

bool HeadlessApp::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_exit_status.has_value(); });
}

}  // namespace kesta::platform::headless
