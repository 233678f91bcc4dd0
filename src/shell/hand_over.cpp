#include "shell/hand_over.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "shell/instance_socket.h"

namespace kesta::shell {

Result<HandOverOutcome> hand_over(const std::string& path, const std::optional<SecondLaunch>& launch,
                                  std::chrono::milliseconds timeout, UniqueFd& lock_file) {
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return Error{errno_error("socket", errno).message};
  auto address = socket_address(path);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != ECONNREFUSED) return Error{errno_error("cannot connect to " + path, errno).message};
    // Nobody answers: the instance that made it is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Error{errno_error("cannot remove the stale socket " + path, errno).message};
    }
    return HandOverOutcome::StaleRemoved;
  }
  auto uid = peer_uid(client.get());
  if (!uid) return Error{uid.error().message};
  if (*uid != ::geteuid()) return Error{"the instance listening on " + path + " belongs to another user"};
  // The running instance is confirmed; other launches may check now.
  lock_file.reset();
  SecondLaunch handed;
  if (launch) {
    handed = *launch;
  } else if (auto own = current_launch()) {
    handed = std::move(*own);
  }
  auto deadline = InstanceClock::now() + timeout;
  // However the exchange goes, an instance is listening, so this launch
  // ends: a second backend must never start beside it.
  if (send_all(client.get(), encode_second_launch(handed), deadline)) {
    ::shutdown(client.get(), SHUT_WR);
    [[maybe_unused]] auto answer = read_to_end(client.get(), 1, deadline);
  }
  return HandOverOutcome::HandedOver;
}

}  // namespace kesta::shell
