/*
 * Resolves the window a script call acts on in three steps, the window system, the label and then
 * the control, and stops with an error at the first that fails.
 */
#include "scripting/window/window_lookup.h"

#include "platform/app.h"
#include "scripting/window/window_requests.h"

namespace kesta::scripting {

Result<platform::WindowSystem*> window_system_of(App& app) {
  platform::WindowSystem* system = app.window_system();
  if (!system) return Error{"this platform has no windows"};
  return system;
}

Result<platform::WindowControl*> target_window_control(App& app, const ScriptCall& call) {
  auto system = window_system_of(app);
  if (!system) return system.error();
  auto label = target_window(call);
  if (!label) return label.error();
  // On success the pointer is never null, so callers dereference it unchecked.
  platform::WindowControl* window = (*system)->window(*label);
  if (!window) return Error{"no window \"" + *label + "\""};
  return window;
}

}  // namespace kesta::scripting
