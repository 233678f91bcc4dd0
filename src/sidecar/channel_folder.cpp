#include "sidecar/channel_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "channel/socket_path.h"

namespace kesta::sidecar {

Result<std::unique_ptr<ChannelFolder>> ChannelFolder::create(const std::string& parent) {
  if (parent.empty()) return Error{"no temporary folder for the channel"};
  std::string pattern = parent;
  if (pattern.back() != '/') pattern.push_back('/');
  pattern.append(CHANNEL_FOLDER_PREFIX);
  pattern.append("XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the folder with mode 0700 whatever the umask, under a
  // name nobody could have taken before.
  if (::mkdtemp(buffer.data()) == nullptr) {
    return Error{"cannot make a private folder in " + parent + ": " + std::strerror(errno)};
  }
  return std::make_unique<ChannelFolder>(Key{}, std::string(buffer.data()));
}

Result<std::unique_ptr<ChannelFolder>> ChannelFolder::create() {
  auto parent = channel::temp_directory();
  if (!parent) return Error{"no temporary folder for the channel"};
  return create(*parent);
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
