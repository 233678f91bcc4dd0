#pragma once

// Where the platform components' log records go. The toolkit's own logging
// (GLib, GTK, GIO, WebKit) is routed into the sink that the logging facility
// installs. Implementations must accept records from any thread.

#include <string_view>

namespace kesta::platform {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write_record(std::string_view target, LogLevel level, std::string_view message) = 0;
};

}  // namespace kesta::platform
