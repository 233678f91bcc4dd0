#include "platform/gtk/app_commands.h"

#include "platform/gtk/web_engine_loader.h"

namespace kesta::platform::gtk {

std::vector<std::pair<std::string, ScriptCommandHandler>> app_commands() {
  return {
      {"app:runtime_version",
       [](App&, const ScriptCall&) -> Result<nlohmann::json> {
         // A page that asks is shown by the engine, so it is loaded already
         // and this does not wait.
         auto engine = load_web_engine();
         if (!engine) return engine.error();
         return nlohmann::json((*engine)->runtime_version());
       }},
      {"app:supports_multiple_windows",
       [](App&, const ScriptCall&) -> Result<nlohmann::json> { return nlohmann::json(true); }},
  };
}

}  // namespace kesta::platform::gtk
