#pragma once

// The paths facility of the script interface: where the standard folders
// are, and the path operations of path_operations.h. Nothing here reads or
// writes a file or makes a folder: an answer names a folder that may not
// exist yet.
//
//   path:resolve_directory {directory, path?} -> the folder, with `path` below it
//   path:resolve           {paths}            -> an absolute, normalised path
//   path:normalize         {path}             -> the path, normalised
//   path:join              {paths}            -> the parts joined, normalised
//   path:directory_name    {path}             -> the path without its last name
//   path:extension         {path}             -> ".ext", or ""
//   path:base_name         {path, suffix?}    -> the last name
//   path:is_absolute       {path}             -> true / false

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/user_folders.h"
#include "scripting/request.h"

namespace kesta::scripting {

using platform::UserFolder;
using platform::UserFolderLookup;

struct PathRoots {
  UserFolderLookup user_folder;
  // The temporary folder, by the same rule as the channel's socket.
  std::function<std::optional<std::string>()> temp;
  // The folder that holds the application's log folder.
  std::function<std::string()> state_home;
};

// The names `directory` takes: the user folders by their enum names, and
// "app_data", "app_config", "app_cache" (the data, config and cache folders
// with the application's identifier below them), "app_log" (the log
// folder: the state folder with the identifier below it) and "temp".
inline constexpr std::string_view DIRECTORY_NAMES[] = {
    "home",   "desktop", "documents", "downloads", "pictures",   "music",     "videos",  "cache",
    "config", "data",    "runtime",   "app_data",  "app_config", "app_cache", "app_log", "temp",
};

// Operation name and handler, for the application's operations.
std::vector<std::pair<std::string, ScriptCommandHandler>> path_commands(PathRoots roots);

}  // namespace kesta::scripting
