/*
 * Answers where a user folder lies by asking GLib at each call. The returned function captures
 * nothing, so it can be copied and kept freely. Each answer passes through text(), which turns
 * GLib's null or an empty string into no value.
 */
#include "platform/gtk/user_folders.h"

#include <glib.h>

namespace kesta::platform::gtk {

namespace {

// Copies the string, so the caller holds nothing that GLib owns.
std::optional<std::string> text(const char* value) {
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// GLib gives null for a special folder that is not configured, which becomes no value here.
std::optional<std::string> special(GUserDirectory which) { return text(g_get_user_special_dir(which)); }

}  // namespace

UserFolderLookup glib_user_folders() {
  return [](UserFolder folder) -> std::optional<std::string> {
    switch (folder) {
      case UserFolder::home:
        return text(g_get_home_dir());
      case UserFolder::desktop:
        return special(G_USER_DIRECTORY_DESKTOP);
      case UserFolder::documents:
        return special(G_USER_DIRECTORY_DOCUMENTS);
      case UserFolder::downloads:
        return special(G_USER_DIRECTORY_DOWNLOAD);
      case UserFolder::pictures:
        return special(G_USER_DIRECTORY_PICTURES);
      case UserFolder::music:
        return special(G_USER_DIRECTORY_MUSIC);
      case UserFolder::videos:
        return special(G_USER_DIRECTORY_VIDEOS);
      case UserFolder::cache:
        return text(g_get_user_cache_dir());
      case UserFolder::config:
        return text(g_get_user_config_dir());
      case UserFolder::data:
        return text(g_get_user_data_dir());
      case UserFolder::runtime:
        // Without XDG_RUNTIME_DIR GLib answers the cache folder instead, with
        // a warning; a page asking for the runtime folder must not get that.
        if (!text(g_getenv("XDG_RUNTIME_DIR"))) return std::nullopt;
        // Reached only with the variable set and not empty; an empty one counts as unset.
        return text(g_get_user_runtime_dir());
    }
    // For a value outside the enumerators; each case above returns by itself.
    return std::nullopt;
  };
}

}  // namespace kesta::platform::gtk
