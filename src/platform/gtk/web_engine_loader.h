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
//
// check_web_engine_present() says early, before anything is started that
// would need stopping, whether the module is there at all; a module that is
// there but cannot be loaded fails when it is waited for.

#include "base/result.h"
#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

Result<void> check_web_engine_present();
void start_loading_web_engine();
Result<WebEngine*> load_web_engine();

}  // namespace kesta::platform::gtk
