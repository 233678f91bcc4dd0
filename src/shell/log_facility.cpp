#include "shell/log_facility.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include "base/output_lines.h"
#include "base/own_folder.h"
#include "shell/log_file.h"
#include "shell/log_format.h"

namespace kesta::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view MESSAGE_PREFIX = "log: ";
constexpr std::string_view STDOUT_ONLY = "; records go to standard output only";
constexpr std::string_view LOG_EXTENSION = ".log";

// Writes each record to a file descriptor in one write(), like the shell's
// own lines, so that the two never cut into each other.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FdSink(int fd) : m_fd(fd) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    write_all(m_fd, std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override {}

 private:
  int m_fd;
};

// Writes each record to the log file in one write; a failure reaches the
// facility as an exception, which it reports once.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogFileSink(LogFile file) : m_file(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (auto written = m_file.append(std::string_view(formatted.data(), formatted.size())); !written) {
      throw std::runtime_error(written.error().message);
    }
  }
  void flush_() override {}

 private:
  LogFile m_file;
};

void warn_stdout_only(const std::string& reason) {
  std::string line(MESSAGE_PREFIX);
  line += reason;
  line += STDOUT_ONLY;
  print_error_line(line);
}

// Makes `folder` and each missing folder above it with mode 0700, whatever the
// umask lets through otherwise: a folder that others could write to would be
// refused below.
std::error_code make_private_folders(const fs::path& folder) {
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  return {};
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace

std::string log_file_name(std::string_view display_name) {
  std::string name(display_name);
  // The name must stay one entry of the log folder.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "log";
  fs::path path(name);
  path.replace_extension(LOG_EXTENSION);
  return path.string();
}

std::string default_state_home() {
  // A relative value is invalid and must be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
  return home_folder() + "/.local/state";
}

LogFacility::LogFacility(LogOptions options) : m_options(std::move(options)) {
  auto stdout_sink = std::make_shared<FdSink>(m_options.stdout_fd);
  stdout_sink->set_formatter(make_record_formatter());
  m_stdout_sink = std::move(stdout_sink);
}

Result<void> LogFacility::start(platform::App& app) {
  auto self = weak_from_this().lock();
  if (!self) return Error{"the log facility must be owned by a shared pointer"};

  const auto& identity = app.config().identity;
  std::string identifier = m_options.identifier.empty() ? identity.identifier : m_options.identifier;
  std::string display_name = m_options.display_name.empty() ? identity.display_name : m_options.display_name;
  std::string state_home = m_options.state_home.empty() ? default_state_home() : m_options.state_home;

  fs::path folder = fs::path(state_home) / identifier;
  std::error_code error = make_private_folders(folder);
  if (!error && !fs::is_directory(folder, error)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    warn_stdout_only("cannot create the log folder " + folder.string() + ": " + error.message());
    app.install_log_sink(self);
    return {};
  }
  // Whoever may put a file or a link in the folder, or swap the folder for
  // one of theirs, could have the records written (and the rotation empty a
  // file) wherever they like: in a shared state folder another user may
  // have made the application's folder first.
  const FolderRule rule{OthersMay::read, WhenOpen::refuse, Parents::checked};
  if (auto fault = find_folder_fault(folder.string(), rule)) {
    warn_stdout_only(describe_folder_fault(*fault, "the log folder " + folder.string()));
    app.install_log_sink(self);
    return {};
  }

  std::shared_ptr<spdlog::sinks::sink> file_sink;
  fs::path file = folder / log_file_name(display_name);
  if (auto opened = LogFile::open(file.string(), MAX_LOG_FILE_BYTES)) {
    file_sink = std::make_shared<LogFileSink>(std::move(*opened));
    file_sink->set_formatter(make_record_formatter());
  } else {
    warn_stdout_only(opened.error().message);
  }
  {
    std::lock_guard lock(m_mutex);
    if (file_sink) m_file_path = file.string();
    m_file_sink = std::move(file_sink);
  }
  app.install_log_sink(self);
  return {};
}

std::string LogFacility::file_path() const {
  std::lock_guard lock(m_mutex);
  return m_file_path;
}

void LogFacility::write_record(std::string_view target, platform::LogLevel level, std::string_view message) {
  std::shared_ptr<spdlog::sinks::sink> stdout_sink;
  std::shared_ptr<spdlog::sinks::sink> file_sink;
  {
    std::lock_guard lock(m_mutex);
    stdout_sink = m_stdout_sink;
    file_sink = m_file_sink;
  }
  // This is the one place where the library's exceptions are caught: a record
  // that cannot be written must never reach the toolkit's C callbacks.
  try {
    std::string clean_target = escaped_for_record(target);
    std::string clean_message = escaped_for_record(message);
    auto now = m_options.clock ? m_options.clock() : std::chrono::system_clock::now();
    spdlog::details::log_msg record(now, spdlog::source_loc{}, clean_target, to_spdlog_level(level),
                                    clean_message);
    stdout_sink->log(record);
    if (file_sink) {
      try {
        file_sink->log(record);
        // Each record reaches the file at once, so that nothing is lost when
        // the process ends without unwinding.
        file_sink->flush();
      } catch (const std::exception& failure) {
        report_write_failure(failure.what());
      }
    }
  } catch (...) {
    // Formatting failures and allocation failures drop the record.
  }
}

void LogFacility::report_write_failure(const std::string& what) {
  std::call_once(m_write_failure_reported, [&] { print_error_line(std::string(MESSAGE_PREFIX) + what); });
}

}  // namespace kesta::shell
