#include "shell/instance_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "shell/instance_socket.h"

namespace kesta::shell {
namespace {

constexpr char ACK_BYTE = 'k';
constexpr int LISTEN_BACKLOG = 64;

struct WakePipe {
  UniqueFd read;
  UniqueFd write;
};

// Each end is owned the moment it exists.
Result<WakePipe> make_wake_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno_error("pipe", errno);
  return WakePipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Removes the socket file unless the listener came into being.
class SocketFileGuard {
 public:
  explicit SocketFileGuard(const std::string& path) : m_path(path) {}
  SocketFileGuard(const SocketFileGuard&) = delete;
  SocketFileGuard& operator=(const SocketFileGuard&) = delete;
  ~SocketFileGuard() {
    if (!m_kept) ::unlink(m_path.c_str());
  }
  void keep() { m_kept = true; }

 private:
  const std::string& m_path;
  bool m_kept = false;
};

}  // namespace

InstanceListener::InstanceListener(UniqueFd socket, UniqueFd wake_read, UniqueFd wake_write,
                                   SecondLaunchHandler handler, platform::App& app,
                                   std::chrono::milliseconds timeout)
    : m_socket(std::move(socket)),
      m_wake_read(std::move(wake_read)),
      m_wake_write(std::move(wake_write)),
      m_handler(std::move(handler)),
      m_app(app.weak_from_this()),
      m_app_pointer(m_app.expired() ? &app : nullptr),
      m_timeout(timeout) {}

void InstanceListener::run() {
  while (true) {
    pollfd entries[2] = {{m_socket.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
    int ready = ::poll(entries, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    if ((entries[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    UniqueFd connection(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    serve(std::move(connection));
  }
}

void InstanceListener::wake() noexcept {
  char byte = 0;
  // A full pipe already wakes the thread, so a failed write changes nothing.
  [[maybe_unused]] auto written = ::write(m_wake_write.get(), &byte, 1);
}

void InstanceListener::serve(UniqueFd connection) {
  // A process of another user may reach the socket only if its permissions
  // were widened behind our back; it is not a launch of ours.
  auto uid = peer_uid(connection.get());
  if (!uid || *uid != ::geteuid()) return;
  auto deadline = InstanceClock::now() + m_timeout;
  auto frame = read_to_end(connection.get(), MAX_SECOND_LAUNCH_FRAME_BYTES, deadline);
  if (!frame) return;
  auto launch = decode_second_launch(*frame);
  if (!launch) return;
  // Answer first, so that the second launch can end at once.
  send_all(connection.get(), std::string_view(&ACK_BYTE, 1), deadline);
  connection.reset();
  deliver(*launch);
}

void InstanceListener::deliver(const SecondLaunch& launch) noexcept {
  try {
    if (auto app = m_app.lock()) {
      m_handler(*app, launch);
    } else if (m_app_pointer) {
      m_handler(*m_app_pointer, launch);
    }
  } catch (...) {
    // A failing handler must not end the thread that receives launches.
  }
}

Result<BoundListener> listen_on(const std::string& path, SecondLaunchHandler handler, platform::App& app,
                                std::chrono::milliseconds timeout) {
  UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server) return Error{errno_error("socket", errno).message};
  auto address = socket_address(path);
  if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Error{errno_error("cannot bind " + path, errno).message};
  }
  SocketFileGuard file_guard(path);
  // Narrow the permissions before listening: until listen() nobody can
  // connect, so the moment with the umask's permissions is harmless.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(server.get(), LISTEN_BACKLOG) != 0) {
    return Error{errno_error("cannot listen on " + path, errno).message};
  }
  auto wake = make_wake_pipe();
  if (!wake) return wake.error();
  BoundListener bound;
  if (::lstat(path.c_str(), &bound.file) != 0)
    return Error{errno_error("cannot inspect " + path, errno).message};
  bound.listener = std::make_shared<InstanceListener>(
      std::move(server), std::move(wake->read), std::move(wake->write), std::move(handler), app, timeout);
  file_guard.keep();
  return bound;
}

}  // namespace kesta::shell
