#pragma once

// Helpers for the backend tests: a private folder holding the stand-in
// backend as `desktop`, captures of standard output and error at the file
// descriptor level (the shell writes its lines with write()), a headless
// application with the child-process facility and AppState, and process
// checks that see through zombies.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/shell_config.h"
#include "platform/child_process.h"
#include "platform/headless/headless_platform.h"
#include "shell/shutdown.h"
#include "state/app_state.h"

#include "support/text_files.h"

namespace kesta::test {

class BackendDir {
 public:
  BackendDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kesta-backend-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
  }
  ~BackendDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  BackendDir(const BackendDir&) = delete;
  BackendDir& operator=(const BackendDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  // Copies the stand-in here as `desktop`.
  void place_standin(const std::string& name = "desktop") const {
    std::filesystem::copy_file(KESTA_STANDIN, m_path / name,
                               std::filesystem::copy_options::overwrite_existing);
  }

 private:
  std::filesystem::path m_path;
};

// Sends everything written to `fd` into a file until text() or destruction.
class FdCapture {
 public:
  explicit FdCapture(int fd) : m_fd(fd) {
    m_path =
        std::filesystem::temp_directory_path() / ("kesta-capture-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(fd) + "-" + std::to_string(++counter()));
    m_saved = ::dup(fd);
    int file = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, fd);
    ::close(file);
  }
  ~FdCapture() {
    restore();
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // What was written so far; the capture goes on.
  std::string text() const { return read_file(m_path); }
  std::vector<std::string> lines() const { return split_lines(text()); }

  void restore() {
    if (m_saved < 0) return;
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    m_saved = -1;
  }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  int m_fd;
  int m_saved = -1;
  std::filesystem::path m_path;
};

// True while a process with this identifier exists, zombies included.
inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// True when the process exists and is a zombie.
inline bool is_zombie(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

// Polls `condition` every 5 ms until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Waits until the stand-in has written its report (written then renamed).
inline std::string wait_for_report(const std::filesystem::path& path) {
  eventually([&] { return std::filesystem::exists(path); });
  return read_file(path);
}

struct AppOptions {
  bool with_state = true;
  bool with_facility = true;
  // The shell's window event handler, as the assembly registers it.
  bool with_window_handler = false;
};

// A headless application with AppState and the child-process facility
// looking for `desktop` in `backend_dir`.
inline std::shared_ptr<platform::headless::HeadlessApp> make_app(const std::filesystem::path& backend_dir,
                                                                 AppOptions options = {}) {
  platform::AppBuilder builder;
  if (options.with_facility) {
    builder.register_facility(std::string(platform::CHILD_PROCESS_FACILITY_NAME),
                              std::make_shared<platform::ChildProcessFacility>(backend_dir));
  }
  if (options.with_state) builder.manage(std::make_shared<state::AppState>());
  if (options.with_window_handler) builder.add_window_event_handler(shell::handle_window_event);
  platform::headless::HeadlessPlatform platform;
  auto config = config::make_shell_config();
  if (!config) return nullptr;
  auto app = platform.build(std::move(builder), std::move(*config));
  if (!app) return nullptr;
  return std::static_pointer_cast<platform::headless::HeadlessApp>(*app);
}

// Starts the stand-in with `env` set, directly through the facility.
inline Result<platform::SpawnedChild> spawn_standin(const BackendDir& dir,
                                                    std::vector<std::pair<std::string, std::string>> env,
                                                    std::vector<std::string> args = {"--no-halt"}) {
  platform::ChildProcessFacility facility(dir.path());
  auto command = facility.sidecar("desktop");
  if (!command) return command.error();
  for (auto& a : args) command->arg(std::move(a));
  for (auto& [name, value] : env) command->env(std::move(name), std::move(value));
  return command->spawn();
}

}  // namespace kesta::test
