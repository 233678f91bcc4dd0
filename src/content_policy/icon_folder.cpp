/*
 * Turns the folder mode into a rule for the shared folder check, and a fault it finds into a
 * readable error.
 */
#include "content_policy/icon_folder.h"

#include "base/own_folder.h"

namespace kesta::content_policy {

Result<void> check_icon_folder(const std::string& folder, FolderMode mode) {
  const std::string named = "the tray icon folder " + folder;
  // The empty test must come first: front() of an empty string is undefined.
  if (folder.empty() || folder.front() != '/') return Error{named + " is not an absolute path"};
  const FolderRule rule = mode == FolderMode::tighten
                              ? FolderRule{OthersMay::nothing, WhenOpen::tighten, Parents::unchecked}
                              : FolderRule{OthersMay::read, WhenOpen::refuse, Parents::checked};
  if (auto fault = find_folder_fault(folder, rule)) return Error{describe_folder_fault(*fault, named)};
  return {};
}

}  // namespace kesta::content_policy
