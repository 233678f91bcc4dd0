#pragma once

// The tray operations of the script interface: a page makes trays, each a
// resource of its document, finds and removes them by the identifier it
// chose (or the shell made up: "tray-<n>"), and sets their icon (an image
// it made), menu (a menu it made), tooltip, title and visibility. The
// arguments are listed in tray_args.h.
//
// What means nothing on this desktop answers "<operation> is not supported
// on this platform: <reason>": a template icon (a macOS idea), and a left
// click that shows no menu (the tray host decides what a click does). The
// values that ask for what happens anyway (false, true) are accepted.
//
// Identifiers of another document find nothing and remove nothing, without
// error. Main thread only.

#include <string>
#include <utility>
#include <vector>

#include "scripting/request.h"

namespace kesta::scripting {

std::vector<std::pair<std::string, ScriptCommandHandler>> tray_commands();

}  // namespace kesta::scripting
