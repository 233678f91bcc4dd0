#include "shell/log_format.h"

#include "base/utf8.h"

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

namespace {

void append_hex_escape(std::string& out, char32_t value, int digits) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += digits == 2 ? "\\x" : "\\u";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX[(value >> shift) & 0xF]);
}

// Code points that some terminal or viewer takes as the end of a line, or
// that reorder what follows them so that a line shows other than it reads:
// C1 controls (NEL among them), the line and paragraph separators and the
// bidirectional embeddings, overrides and isolates.
bool is_invisible_control(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escaped_for_record(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = read_utf8(text, at);
    if (!step.valid) {
      // Each byte that is not UTF-8 is shown, not passed on to a terminal.
      for (size_t i = 0; i < step.length; ++i)
        append_hex_escape(out, static_cast<unsigned char>(text[at + i]), 2);
    } else if (step.code_point == '\n') {
      out += "\\n";
    } else if (step.code_point == '\r') {
      out += "\\r";
    } else if (step.code_point == '\t') {
      out += "\\t";
    } else if (step.code_point == '\\') {
      // Doubled, so that no text can spell an escape of its own.
      out += "\\\\";
    } else if (step.code_point < 0x20 || step.code_point == 0x7F) {
      append_hex_escape(out, step.code_point, 2);
    } else if (is_invisible_control(step.code_point)) {
      append_hex_escape(out, step.code_point, 4);
    } else {
      out.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  return out;
}

}  // namespace kesta::shell
