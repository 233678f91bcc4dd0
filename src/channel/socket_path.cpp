#include "channel/socket_path.h"

#include <cstdlib>

namespace kesta::channel {

std::string channel_socket_path() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  if (path.back() != '/') path.push_back('/');
  path.append(SOCKET_FILE_NAME);
  return path;
}

}  // namespace kesta::channel
