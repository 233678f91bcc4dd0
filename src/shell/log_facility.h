#pragma once

// The logging facility: takes the records of the platform components (GLib,
// GTK, GIO, WebKit and the platform layer) and writes each, as one line, to
// standard output and to a size-limited log file,
// $XDG_STATE_HOME/<identifier>/<product name>.log (by default under
// ~/.local/state).
//
// The file never holds more than MAX_LOG_FILE_BYTES: a file that is full at
// start is begun anew, and a record that would take a non-empty file past
// the limit first empties it, so there is only ever one file. A record longer
// than the limit is written alone into a fresh file. When the folder or the
// file cannot be used, one line says so on standard error and records still
// go to standard output.
//
// The shell's own progress lines never come here. write_record() may be
// called from any thread; records are written one at a time.

#include <unistd.h>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

#include "platform/app.h"
#include "platform/log_sink.h"

namespace kesta::shell {

inline constexpr size_t MAX_LOG_FILE_BYTES = 40000;

using LogClock = std::function<std::chrono::system_clock::time_point()>;

struct LogOptions {
  // The folder that holds the application's log folder; empty means
  // $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
  std::string state_home;
  // Empty means the configuration's application identifier.
  std::string identifier;
  // Empty means the configuration's display name.
  std::string display_name;
  // Where the records' copy for standard output goes.
  int stdout_fd = STDOUT_FILENO;
  // Empty means the system clock.
  LogClock clock;
};

// The log file's name for a product name: the name with the extension "log",
// replacing one it already has ("Kesta" and "Kesta.app" both give
// "Kesta.log"). A name that could leave the folder is made safe.
std::string log_file_name(std::string_view display_name);

// The state folder named above, from the environment.
std::string default_state_home();

class LogFacility final : public platform::Facility,
                          public platform::LogSink,
                          public std::enable_shared_from_this<LogFacility> {
 public:
  explicit LogFacility(LogOptions options = {});

  // Prepares the folder and the file and installs this facility as the
  // application's log sink. Never fails: a log that cannot be written must
  // not keep the shell from running. Must be owned by a shared pointer.
  Result<void> start(platform::App& app) override;

  void write_record(std::string_view target, platform::LogLevel level, std::string_view message) override;

  // The log file, or empty when there is none.
  std::string file_path() const;

 private:
  void report_write_failure(const std::string& what);

  LogOptions m_options;

  // Guards the three members below, which start() sets and write_record()
  // reads; the sinks serialise their own writes, so it is never held while
  // writing.
  mutable std::mutex m_mutex;
  std::string m_file_path;
  std::shared_ptr<spdlog::sinks::sink> m_stdout_sink;
  std::shared_ptr<spdlog::sinks::sink> m_file_sink;

  std::once_flag m_write_failure_reported;
};

}  // namespace kesta::shell
