#pragma once

// Routes the toolkit's log records (GLib, GTK, GIO, WebKit and the platform
// layer's own) into the LogSink that the logging facility installs.
//
// install_log_writer() must run once, before gtk_init, because GLib accepts a
// writer function only once per process. Until a sink is set, records take
// GLib's default road; afterwards every record, at every level, goes to the
// sink. Both functions may be called from any thread, and records may arrive
// from any thread.

#include <glib.h>

#include <memory>
#include <string_view>

#include "platform/log_sink.h"

namespace kesta::platform::gtk {

// The GLib log domain of the platform layer's own records.
inline constexpr char LOG_DOMAIN[] = "kesta-gtk";

// The target given to records that carry no domain.
inline constexpr std::string_view UNNAMED_LOG_TARGET = "kesta";

// Idempotent; the first call installs the writer.
void install_log_writer();

// Records go to `sink` from now on; nullptr returns them to GLib's default.
void set_log_sink(std::shared_ptr<LogSink> sink);

LogLevel map_log_level(GLogLevelFlags level);

}  // namespace kesta::platform::gtk
