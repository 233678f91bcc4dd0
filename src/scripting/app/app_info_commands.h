#pragma once

// What the application tells page scripts about itself:
//
//   app:name            {} -> the display name
//   app:identifier      {} -> the application identifier
//   app:version         {} -> "major.minor.patch"
//   app:bundle_type     {} -> how this build is installed (below)
//   app:runtime_version {} -> the web engine's version, from the platform
//   app:supports_multiple_windows {} -> true where the platform has windows
//
// and the operations that have no meaning on this platform, which answer
// "<operation> is not supported on this platform" (unlike a refusal, the
// table allowed them; unlike "not available in this build", no later build
// will do them here):
//
//   app:register_listener, app:remove_listener: the desktop raises no
//     application-level events; a window's events come through event:listen;
//   window:activity_name, window:scene_identifier: the desktop has neither;
//   notification:create_channel, notification:delete_channel,
//   notification:list_channels: the notification server has no channels.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "scripting/request.h"

namespace kesta::scripting {

// How this build is installed, from the folder its executable lies in.
inline constexpr std::string_view PACKAGING_DEB = "deb";        // the Debian package
inline constexpr std::string_view PACKAGING_BUNDLE = "bundle";  // a folder laid out by make_bundle.sh
inline constexpr std::string_view PACKAGING_BUILD_FOLDER = "build folder";  // run from where it was built
// Where the Debian package installs the shell and the backend.
inline constexpr std::string_view DEB_PROGRAM_FOLDER = "/usr/lib/kesta";

// The package installs into DEB_PROGRAM_FOLDER; a bundle keeps the program
// in bin/ with share/applications/<identifier>.desktop beside bin/; every
// other place is a build folder. `exists` tells whether a file exists.
std::string_view packaging_type(const std::filesystem::path& program_folder, std::string_view identifier,
                                const std::function<bool(const std::filesystem::path&)>& exists);

inline constexpr std::string_view NOT_SUPPORTED_SUFFIX = " is not supported on this platform";

// app:bundle_type and the operations without meaning here.
void add_app_info_commands(ScriptCommands& commands);

}  // namespace kesta::scripting
