// Prints the channel's socket path as the shell computes it, for comparison
// with the backend's runtime under the same user and environment.
#include <cstdio>

#include "channel/socket_path.h"

int main() {
  std::fputs(kesta::channel::channel_socket_path().c_str(), stdout);
  return 0;
}
