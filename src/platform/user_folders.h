#pragma once

// The user's standard folders, as the desktop names them.

#include <functional>
#include <optional>
#include <string>

namespace kesta::platform {

// The user's folders that the desktop knows.
enum class UserFolder {
  home,
  desktop,
  documents,
  downloads,
  pictures,
  music,
  videos,
  cache,
  config,
  data,
  runtime
};

// Where the desktop keeps one of the user's folders; nothing when it names
// none (a desktop without a "Music" folder, a session without a runtime
// folder).
using UserFolderLookup = std::function<std::optional<std::string>(UserFolder)>;

}  // namespace kesta::platform
