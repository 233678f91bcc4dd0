#pragma once

// The user's folders as GLib reads them from the XDG base-directory
// variables and the user-dirs file (xdg-user-dirs). Any thread.

#include "platform/user_folders.h"

namespace kesta::platform::gtk {

UserFolderLookup glib_user_folders();

}  // namespace kesta::platform::gtk
