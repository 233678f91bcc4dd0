#include "platform/gtk/log_routing.h"

#include <cstring>
#include <mutex>
#include <string>

namespace kesta::platform::gtk {

namespace {

// Guards SINK: records arrive on any thread while the facility installs it.
std::mutex SINK_MUTEX;
std::shared_ptr<LogSink> SINK;

std::once_flag WRITER_INSTALLED;

// A sink that logs through GLib itself would come back here; such records
// take the default road instead of recursing.
thread_local bool IN_WRITER = false;

std::shared_ptr<LogSink> current_sink() {
  std::lock_guard lock(SINK_MUTEX);
  return SINK;
}

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  if (field.length < 0) return std::string_view(text);
  return std::string_view(text, static_cast<size_t>(field.length));
}

GLogWriterOutput writer_cb(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) noexcept {
  if (IN_WRITER) return g_log_writer_default(level, fields, n_fields, nullptr);
  auto sink = current_sink();
  if (!sink) return g_log_writer_default(level, fields, n_fields, nullptr);

  std::string_view domain;
  std::string_view message;
  bool has_domain = false;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value) {
      domain = field_text(fields[i]);
      has_domain = true;
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      message = field_text(fields[i]);
    }
  }
  IN_WRITER = true;
  try {
    sink->write_record(has_domain ? domain : UNNAMED_LOG_TARGET, map_log_level(level), message);
  } catch (...) {
    IN_WRITER = false;
    return G_LOG_WRITER_UNHANDLED;
  }
  IN_WRITER = false;
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_log_writer() {
  std::call_once(WRITER_INSTALLED, [] { g_log_set_writer_func(writer_cb, nullptr, nullptr); });
}

void set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(SINK_MUTEX);
  SINK = std::move(sink);
}

LogLevel map_log_level(GLogLevelFlags level) {
  // The flags may carry G_LOG_FLAG_FATAL or G_LOG_FLAG_RECURSION beside the
  // level; the most severe level bit decides.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
  if (level & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
  return LogLevel::Debug;
}

}  // namespace kesta::platform::gtk
