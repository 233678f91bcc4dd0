#include "sidecar/channel_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/own_folder.h"
#include "channel/socket_path.h"

namespace kesta::sidecar {

Result<std::unique_ptr<ChannelFolder>> ChannelFolder::create(const std::string& parent) {
  if (parent.empty()) return Error{"no temporary folder for the channel"};
  if (parent.front() != '/') return Error{"the temporary folder " + parent + " is not an absolute path"};
  std::string pattern = parent;
  if (pattern.back() != '/') pattern.push_back('/');
  pattern.append(CHANNEL_FOLDER_PREFIX);
  pattern.append("XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder with mode 0700 whatever the umask, under a
  // name nobody could have taken before.
  // Another user may rename what is not theirs in a folder they may write to
  // that lacks the sticky bit, and put a folder of theirs in its place, before
  // or after the backend starts. The folder is made only where nobody else
  // can do that, to it or to any folder above it; the parents' owners and
  // modes cannot be changed by others, so what passes now stays safe.
  const std::string named = "the folder " + pattern;
  if (auto fault = find_parent_fault(pattern)) return Error{describe_folder_fault(*fault, named)};
  if (::mkdtemp(buffer.data()) == nullptr) {
    return Error{"cannot make a private folder in " + parent + ": " + std::strerror(errno)};
  }
  const std::string made(buffer.data());
  const FolderRule rule{OthersMay::nothing, WhenOpen::refuse, Parents::unchecked};
  if (auto fault = find_folder_fault(made, rule)) {
    ::rmdir(made.c_str());
    return Error{describe_folder_fault(*fault, "the folder " + made)};
  }
  return std::make_unique<ChannelFolder>(Key{}, made);
}

Result<std::unique_ptr<ChannelFolder>> ChannelFolder::create() {
  std::string reasons;
  auto parent = channel::temp_directory();
  if (parent) {
    auto made = create(*parent);
    if (made) return made;
    reasons = made.error().message;
  } else {
    reasons = "no temporary folder for the channel";
  }
  // The user's runtime folder is theirs alone by the session's contract; it
  // is checked all the same. The backend is told the folder as TMPDIR, so it
  // need not be where its runtime would have looked.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return Error{reasons + "; and XDG_RUNTIME_DIR is not set"};
  auto made = create(runtime);
  if (made) return made;
  return Error{reasons + "; and in XDG_RUNTIME_DIR: " + made.error().message};
}

ChannelFolder::~ChannelFolder() {
  // Only this user can enter the folder, so nobody can swap a link into it
  // while it is being emptied; remove_all does not follow links anyway.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string ChannelFolder::socket_path() const {
  std::string path = m_path;
  path.push_back('/');
  path.append(channel::SOCKET_FILE_NAME);
  return path;
}

}  // namespace kesta::sidecar
