#pragma once

// The resources facility of the script interface:
//
//   resources:close {rid} -> true when it released one of the calling
//                            document's resources, false when `rid` names
//                            none of them (another document's, closed, or
//                            never given out): nothing changes then.
//
// Whatever the resource (an image, a menu, a tray), closing it is what the
// document's end would do to it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/request.h"

namespace kesta::scripting {

inline constexpr std::string_view RESOURCES_CLOSE = "resources:close";

std::vector<std::pair<std::string, ScriptCommandHandler>> resource_commands();

}  // namespace kesta::scripting
