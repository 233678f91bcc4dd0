/*
 * Supplies the pieces that turn a log record into one line of text. A level passes through two
 * mappings: to_spdlog_level gives the library's value, and the formatter later prints that value
 * through level_name. The formatter writes the message as it gets it, so the caller must pass text
 * through single_line first.
 */
#include "shell/log_format.h"

#include <spdlog/pattern_formatter.h>

namespace kesta::shell {

namespace {

constexpr char LEVEL_FLAG = '*';
// %n is the record's logger name, which carries the target, and %* is the custom flag, so its
// character must stay equal to LEVEL_FLAG.
constexpr const char* RECORD_PATTERN = "[%Y-%m-%d][%H:%M:%S][%n][%*] %v";

// The library's own level names are lower-case and cannot be changed in the
// compiled library, so the level is written by a flag of our own.
class UpperCaseLevel final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    auto name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // The library copies a formatter's custom flags through this when the formatter itself is
  // cloned.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperCaseLevel>(); }
};

}  // namespace

spdlog::level::level_enum to_spdlog_level(platform::LogLevel level) {
  switch (level) {
    case platform::LogLevel::Error:
      return spdlog::level::err;
    case platform::LogLevel::Warn:
      return spdlog::level::warn;
    case platform::LogLevel::Info:
      return spdlog::level::info;
    case platform::LogLevel::Debug:
      return spdlog::level::debug;
    case platform::LogLevel::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    // to_spdlog_level never yields critical; a record that has it is shown as an error.
    case spdlog::level::critical:
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::trace:
      return "TRACE";
    default:
      return "INFO";
  }
}

std::unique_ptr<spdlog::formatter> make_record_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be added before the pattern is set, because set_pattern looks up custom flags
  // while it parses.
  formatter->add_flag<UpperCaseLevel>(LEVEL_FLAG);
  formatter->set_pattern(RECORD_PATTERN);
  return formatter;
}

std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each break is replaced on its own, so a carriage return followed by a newline becomes the four
  // characters \r\n.
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kesta::shell
