#include "sidecar/readiness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "base/output_lines.h"
#include "base/unique_fd.h"
#include "channel/channel.h"
#include "config/shell_config.h"
#include "pages/builtin_pages.h"
#include "sidecar/sidecar_messages.h"

namespace kesta::sidecar {

std::string backend_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

bool probe_port(uint16_t port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINTR) return false;
  // An interrupted connect goes on in the background; wait for its outcome.
  while (true) {
    pollfd pfd{sock.get(), POLLOUT, 0};
    int rc = ::poll(&pfd, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // POLLOUT alone only says that the connect has finished; SO_ERROR tells whether it succeeded,
    // 0 meaning connected.
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

void wait_for_server(const platform::AppHandle& app, uint16_t port, const ChannelStarter& start_channel,
                     const ListenerCheck& check, const ReadinessTiming& timing,
                     const WaitedBackend& backend) {
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  const std::string address = "127.0.0.1:" + std::to_string(port);
  print_line(std::string(WAITING_LINE_PREFIX) + address + "...");
  // The holder last logged, so that a squatter is one line, not one a probe.
  std::string logged_holder;
  const auto give_up = [&](const std::optional<BackendEnd>& end) {
    print_error_line(std::string(GIVE_UP_LINE_PREFIX) + address + std::string(GIVE_UP_LINE_SUFFIX));
    if (end) print_error_line(backend_end_line(*end));
    // Skipped silently when the window is gone or the request fails.
    (void)app->navigate(config::MAIN_WINDOW_LABEL, backend.failure_page_url);
    if (backend.handed_down) *backend.handed_down = {};
  };
  const auto ready = [&] {
    (void)app->navigate(config::MAIN_WINDOW_LABEL, backend_url(port));
    print_line(CHANNEL_START_LINE);
    start_channel(app);
  };
  if (backend.handed_down && backend.handed_down->listener && backend.handed_down->queued) {
    const int listener = backend.handed_down->listener.get();
    while (true) {
      if (backend.exit) {
        if (auto end = backend.exit->ended()) return give_up(end);
      }
      if (std::chrono::steady_clock::now() >= deadline) return give_up(std::nullopt);
      // The queue was not empty when the backend started: empty, it has
      // accepted (another local user's connections only delay this).
      if (unaccepted_connections(listener) == 0u) break;
      if (backend.exit) {
        (void)backend.exit->wait_for(timing.accept_poll_interval);
      } else {
        std::this_thread::sleep_for(timing.accept_poll_interval);
      }
    }
    *backend.handed_down = {};
    return ready();
  }
  while (true) {
    // A backend that has ended will never listen: there is nothing to wait
    // for, and the user should not look at the loading page for minutes.
    if (backend.exit) {
      if (auto end = backend.exit->ended()) {
        // Ended by the quit itself (which stops the channel first): nothing
        // went wrong, and the window is going.
        if (!channel::CHANNEL_RUNNING.load(std::memory_order_relaxed)) return;
        return give_up(end);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return give_up(std::nullopt);
    // Who holds the port comes first: someone else's server is never even
    // connected to (one that never accepts would fill its queue, and a
    // connection to it would then hang for minutes).
    const ListenerVerdict verdict = check(*app, port);
    if (verdict.holder == PortHolder::backend && probe_port(port)) break;
    if (verdict.holder == PortHolder::someone_else && verdict.who != logged_holder) {
      app->write_log(platform::LogLevel::Warn, address + " is held by " + verdict.who +
                                                   " that the shell did not start; the window waits for the "
                                                   "backend's own listener");
      logged_holder = verdict.who;
    }
    // The pause ends early when the backend ends meanwhile.
    if (backend.exit) {
      (void)backend.exit->wait_for(timing.probe_interval);
    } else {
      std::this_thread::sleep_for(timing.probe_interval);
    }
  }
  ready();
}

}  // namespace kesta::sidecar
