#pragma once

// Finding the window system and the window that an operation acts on.

#include "platform/window_system.h"
#include "scripting/request.h"

namespace kesta::scripting {

// The application's window system; an error on a platform without one.
Result<platform::WindowSystem*> window_system_of(App& app);

// The window named by the argument "label", else the one that shows the
// requesting page.
Result<platform::WindowControl*> target_window_control(App& app, const ScriptCall& call);

}  // namespace kesta::scripting
