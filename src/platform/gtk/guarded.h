#pragma once

// Runs the body of a GLib C callback so that no exception leaves it: one
// that does is logged as a warning with what was running.

#include <glib.h>

#include <exception>

#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

template <class F>
void guarded(const char* what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s threw: %s", what, e.what());
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s threw", what);
  }
}

}  // namespace kesta::platform::gtk
