/*
 * Lets a page close a resource by its identifier, passing the calling document's name along so
 * that the table can check ownership.
 */
#include "scripting/resources/resource_commands.h"

#include "scripting/args.h"
#include "scripting/script_interface.h"

namespace kesta::scripting {

std::vector<std::pair<std::string, ScriptCommandHandler>> resource_commands() {
  std::vector<std::pair<std::string, ScriptCommandHandler>> commands;
  commands.emplace_back(RESOURCES_CLOSE, [](App& app, const ScriptCall& call) -> Result<nlohmann::json> {
    auto rid = args::identifier(call.args, "rid");
    if (!rid) return rid.error();
    ScriptInterface* scripts = script_interface(app);
    // A document without a name can own nothing, so this is the same false as for an unknown
    // identifier.
    if (!scripts || call.document.empty()) return nlohmann::json(false);
    return nlohmann::json(scripts->resources().close(*rid, call.document));
  });
  return commands;
}

}  // namespace kesta::scripting
