#pragma once

// Loads the web engine's module from beside the shell's executable, once per
// process; the module stays loaded until the process ends, since WebKit
// cannot be unloaded.
//
// The dynamic loader's work on WebKit's libraries takes a few hundred
// milliseconds. start_loading_web_engine() does it on a thread of its own,
// beside the making of the window; load_web_engine() then waits for that
// load, or loads the module itself when none was started. Both are for the
// main thread; the engine is only ever used there.

#include "base/result.h"
#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

void start_loading_web_engine();
Result<WebEngine*> load_web_engine();

}  // namespace kesta::platform::gtk
