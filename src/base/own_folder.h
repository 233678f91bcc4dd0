#pragma once

// The shell's one check that a folder is the user's own and safe from other
// users: a real directory (a symbolic link is refused for what it is,
// wherever it points), owned by the user the shell runs as, and closed to
// others' writes; and, where someone else chose the folder, not lying where
// another user could swap it for one of theirs after the check (below a
// folder of theirs, or one open to all without the sticky bit). Callers word
// the faults as their own messages say them. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kesta {

// What the folder's group and other users may do in it.
enum class OthersMay {
  read,     // read and enter, never write
  nothing,  // no rights at all
};

// What becomes of a folder whose group or other users have more rights.
enum class WhenOpen {
  refuse,
  // It becomes the user's alone (mode 0700): for the shell's own folders.
  tighten,
};

// Whether the folders above are checked for a swap too.
enum class Parents { unchecked, checked };

struct FolderRule {
  OthersMay others = OthersMay::read;
  WhenOpen when_open = WhenOpen::refuse;
  Parents parents = Parents::checked;
};

struct FolderFault {
  enum class Kind {
    cannot_inspect,         // lstat failed: error_number
    symbolic_link,          //
    not_a_directory,        //
    other_owner,            //
    open_to_others,         // mode: the folder's permission bits
    cannot_tighten,         // chmod failed: error_number
    cannot_inspect_parent,  // parent, error_number
    swappable_parent,       // parent
  };
  Kind kind;
  int error_number = 0;
  unsigned mode = 0;
  std::string parent;
};

// The first fault of `folder` under `rule`, in the order of the kinds above;
// nothing when it passes. The folders above are those that the path names:
// a relative path is checked up to its first part.
std::optional<FolderFault> find_folder_fault(const std::string& folder, const FolderRule& rule);

// Whether someone else could swap `folder` (which need not exist yet) for a
// folder of their own: some folder above it is theirs (root's aside), or
// open to others' writes without the sticky bit (which, as on /tmp, keeps
// others from renaming what is not theirs). Gives cannot_inspect_parent or
// swappable_parent.
std::optional<FolderFault> find_parent_fault(const std::string& folder);

// A fault in words, the folder named as `named` (say "the tray icon folder
// /run/x"): "<named> is a symbolic link", "cannot inspect <named>: <why>".
std::string describe_folder_fault(const FolderFault& fault, std::string_view named);

}  // namespace kesta
