#pragma once

// The application-information operations that need the GTK platform:
//
//   app:runtime_version           {} -> WebKitGTK's version, "major.minor.micro"
//   app:supports_multiple_windows {} -> true
//
// Main thread only.

#include <string>
#include <utility>
#include <vector>

#include "platform/script_requests.h"

namespace kesta::platform::gtk {

std::vector<std::pair<std::string, ScriptCommandHandler>> app_commands();

}  // namespace kesta::platform::gtk
