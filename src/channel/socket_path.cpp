#include "channel/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace kesta::channel {

namespace {

// The backend's runtime asks stat() for a folder (links followed) and
// access() for the right to write, which is judged with the real user id:
// the same two questions here, so that neither side knows better.
bool is_writable_folder(const std::string& path) {
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

std::optional<std::string> writable_folder_from(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || !is_writable_folder(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> working_folder() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  if (!is_writable_folder(buffer)) return std::nullopt;
  return buffer;
}

}  // namespace

std::optional<std::string> temp_directory() {
  static constexpr std::array VARIABLES = {"TMPDIR", "TEMP", "TMP"};
  for (const char* variable : VARIABLES) {
    if (auto folder = writable_folder_from(variable)) return folder;
  }
  if (is_writable_folder("/tmp")) return std::string("/tmp");
  return working_folder();
}

std::string channel_socket_path() {
  auto folder = temp_directory();
  if (!folder) return {};
  // One separator between the two, as the backend's path joining does: a
  // folder that already ends in "/" gets none added.
  std::string path = std::move(*folder);
  if (path.back() != '/') path.push_back('/');
  path.append(SOCKET_FILE_NAME);
  return path;
}

}  // namespace kesta::channel
