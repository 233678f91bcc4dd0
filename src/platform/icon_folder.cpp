/*
 * Decides whether a folder may hold tray icons by checking its path, type, owner and permission
 * bits in that order, and returns the first failure as an error.
 */
#include "platform/icon_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kesta::platform {

Result<void> check_icon_folder(const std::string& folder, FolderMode mode) {
  const std::string named = "the tray icon folder " + folder;
  if (folder.empty() || folder.front() != '/') return Error{named + " is not an absolute path"};
  struct stat info {};
  // lstat: a link is refused for what it is, wherever it points.
  if (lstat(folder.c_str(), &info) != 0)
    return Error{"cannot inspect " + named + ": " + std::strerror(errno)};
  if (S_ISLNK(info.st_mode)) return Error{named + " is a symbolic link"};
  if (!S_ISDIR(info.st_mode)) return Error{named + " is not a directory"};
  if (info.st_uid != geteuid()) return Error{named + " belongs to another user"};
  if (mode == FolderMode::tighten) {
    // Mode 0755 has 0055 left under the mask, so it is changed to 0700; 0700 leaves nothing and
    // skips chmod.
    if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) {
      return Error{"cannot make " + named + " private: " + std::strerror(errno)};
    }
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error{named + " may be written by other users"};
  }
  return {};
}

}  // namespace kesta::platform
