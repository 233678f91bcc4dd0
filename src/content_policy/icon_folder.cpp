#include "content_policy/icon_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kesta::content_policy {

namespace {

// Whether someone else could swap `folder` for a folder of their own after
// it was checked: some folder above it is theirs, or open to everyone
// without the sticky bit (which, as on /tmp, keeps others from renaming
// what is not theirs).
Result<void> check_parents(const std::string& folder, const std::string& named) {
  std::string parent = folder;
  while (true) {
    const auto slash = parent.find_last_of('/');
    if (slash == std::string::npos) return {};
    parent.resize(slash == 0 ? 1 : slash);
    struct stat info {};
    // A link above is the link's owner's to replace; its own rights mean
    // nothing.
    if (lstat(parent.c_str(), &info) != 0)
      return Error{"cannot inspect " + parent + ", above " + named + ": " + std::strerror(errno)};
    const bool theirs = info.st_uid != geteuid() && info.st_uid != 0;
    const bool open_without_sticky = !S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                                     (info.st_mode & S_ISVTX) == 0;
    if (theirs || open_without_sticky)
      return Error{named + " lies in " + parent + ", where other users may replace it"};
    if (parent == "/") return {};
  }
}

}  // namespace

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
    if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) {
      return Error{"cannot make " + named + " private: " + std::strerror(errno)};
    }
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error{named + " may be written by other users"};
  } else if (auto parents = check_parents(folder, named); !parents) {
    return parents.error();
  }
  return {};
}

}  // namespace kesta::content_policy
