/*
 * Inspects a folder and, if the rule asks, the folders its path names above it, stopping at the
 * first fault. find_folder_fault tests the folder itself and hands over to find_parent_fault last;
 * describe_folder_fault turns the kind, with its errno, mode or parent, into words. Only the
 * folder's mode is ever changed, and only under WhenOpen::tighten. Nothing is kept between calls,
 * so a result tells how things stood at the check.
 */
#include "base/own_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kesta {

namespace {

using Kind = FolderFault::Kind;

}  // namespace

std::optional<FolderFault> find_parent_fault(const std::string& folder) {
  std::string parent = folder;
  while (true) {
    const auto slash = parent.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    // Cuts off the last part but keeps the root's slash: "/run/x" becomes "/run", then "/", where
    // the walk ends.
    parent.resize(slash == 0 ? 1 : slash);
    struct stat info {};
    // A link above is the link's owner's to replace; its own rights mean
    // nothing.
    if (lstat(parent.c_str(), &info) != 0) return FolderFault{Kind::cannot_inspect_parent, errno, 0, parent};
    const bool theirs = info.st_uid != geteuid() && info.st_uid != 0;
    // Group write counts as well: 0775 and 0777 fail, while 1777 passes by its sticky bit.
    const bool open_without_sticky =
        !S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
    if (theirs || open_without_sticky) return FolderFault{Kind::swappable_parent, 0, 0, parent};
    if (parent == "/") return std::nullopt;
  }
}

namespace {

// Permission bits as chmod takes them: "0755".
std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

std::optional<FolderFault> find_folder_fault(const std::string& folder, const FolderRule& rule) {
  struct stat info {};
  // lstat: a link is refused for what it is, wherever it points.
  if (lstat(folder.c_str(), &info) != 0) return FolderFault{Kind::cannot_inspect, errno, 0, {}};
  if (S_ISLNK(info.st_mode)) return FolderFault{Kind::symbolic_link, 0, 0, {}};
  if (!S_ISDIR(info.st_mode)) return FolderFault{Kind::not_a_directory, 0, 0, {}};
  if (info.st_uid != geteuid()) return FolderFault{Kind::other_owner, 0, 0, {}};
  // 0755 passes where others may read but not where they may do nothing; 0775 fails under both.
  const mode_t forbidden = rule.others == OthersMay::nothing ? 0077 : (S_IWGRP | S_IWOTH);
  if ((info.st_mode & forbidden) != 0) {
    if (rule.when_open == WhenOpen::refuse)
      return FolderFault{Kind::open_to_others, 0, info.st_mode & 07777, {}};
    // chmod follows symbolic links, so the link test has to come before it.
    if (chmod(folder.c_str(), 0700) != 0) return FolderFault{Kind::cannot_tighten, errno, 0, {}};
  }
  if (rule.parents == Parents::checked) return find_parent_fault(folder);
  return std::nullopt;
}

std::string describe_folder_fault(const FolderFault& fault, std::string_view named) {
  const std::string name(named);
  switch (fault.kind) {
    case Kind::cannot_inspect:
      return "cannot inspect " + name + ": " + std::strerror(fault.error_number);
    case Kind::symbolic_link:
      return name + " is a symbolic link";
    case Kind::not_a_directory:
      return name + " is not a directory";
    case Kind::other_owner:
      return name + " belongs to another user";
    case Kind::open_to_others:
      // Write access is named ahead of mere reading: 0775 gives this text, 0750 the next one with
      // its mode.
      if ((fault.mode & (S_IWGRP | S_IWOTH)) != 0) return name + " may be written by other users";
      return name + " is open to other users (mode " + octal(fault.mode) + ")";
    case Kind::cannot_tighten:
      return "cannot make " + name + " private: " + std::strerror(fault.error_number);
    case Kind::cannot_inspect_parent:
      return "cannot inspect " + fault.parent + ", above " + name + ": " + std::strerror(fault.error_number);
    case Kind::swappable_parent:
      return name + " lies in " + fault.parent + ", where other users may replace it";
  }
  return name + " is unfit";
}

}  // namespace kesta
