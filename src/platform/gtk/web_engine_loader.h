#pragma once

// Loads the web engine's module from beside the shell's executable, once per
// process; the module stays loaded until the process ends, since WebKit
// cannot be unloaded. Main thread only.

#include "base/result.h"
#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

Result<WebEngine*> load_web_engine();

}  // namespace kesta::platform::gtk
