#pragma once

// The folders that tray icons are written into. A tray host loads a tray's
// icon by name from a folder, so whoever may replace a file there may change
// the picture the user sees beside the shell's name: a folder is fit only
// when it is a real directory (no symbolic link), belongs to the user the
// shell runs as, and no one else may write to it; a folder someone else
// chose must also not lie where another user could swap it for one of
// theirs (below a folder of theirs, or one open to all without the sticky
// bit).

#include <string>

#include "base/result.h"

namespace kesta::content_policy {

enum class FolderMode {
  // The shell's own folder: group and others' rights are taken away.
  tighten,
  // A folder someone else chose: refused unless it is fit as it is.
  as_it_is,
};

// Checks `folder`, an absolute path, as above; fails with a readable text.
Result<void> check_icon_folder(const std::string& folder, FolderMode mode);

}  // namespace kesta::content_policy
