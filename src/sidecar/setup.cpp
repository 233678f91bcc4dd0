#include "sidecar/setup.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "base/output_lines.h"
#include "channel/channel.h"
#include "pages/builtin_pages.h"
#include "sidecar/channel_folder.h"
#include "sidecar/listening_socket.h"
#include "sidecar/port.h"
#include "sidecar/server.h"
#include "sidecar/sidecar_messages.h"
#include "state/app_state.h"

namespace kesta::sidecar {

namespace {

// A thread the launch needs cannot be created: leave no backend behind
// (releasing the record kills it), then fail.
void stop_backend_and_fail(platform::App& app, std::string_view detail) {
  if (auto state = app.state<state::AppState>()) {
    auto guard = state->lock();
    guard.sidecar().reset();
  }
  fail_fatally(app, THREAD_FAILURE, detail);
}

}  // namespace

void start_sidecar_channel(platform::AppHandle app, channel::ChannelOptions options) {
  // Replaces a handler the caller may have set, so a failed channel start stops the backend too.
  options.on_start_failure = stop_backend_and_fail;
  channel::start_channel(std::move(app), std::move(options));
}

void setup_sidecar(platform::App& app) { setup_sidecar(app, SetupOptions{}); }

void setup_sidecar(platform::App& app, const SetupOptions& options) {
  // A backend that takes its socket from the shell gets one already
  // listening, so the port is never free for another process to take.
  uint16_t port = 0;
  std::shared_ptr<HandedDownSocket> handed_down;
  if (backend_declares_listening_socket(app)) {
    ListeningPort chosen = pick_listening_port();
    port = chosen.port;
    if (chosen.listener) {
      auto queued = queue_own_connection(chosen.listener.get(), port);
      if (queued) {
        handed_down = std::make_shared<HandedDownSocket>(
            HandedDownSocket{std::move(chosen.listener), std::move(*queued)});
      } else {
        // Without its own connection in the queue the wait could not tell
        // an accepting backend from a socket that merely listens: the
        // socket is closed, and the backend binds the port itself.
        app.write_log(
            platform::LogLevel::Warn,
            "the backend binds its port itself, as its socket cannot be watched: " + queued.error().message);
      }
    }
  } else {
    port = pick_port();
  }
  // The channel's socket lies in a folder of this run that only the user can
  // enter. Without one the backend still serves its pages, but no channel is
  // opened: a shared folder would let another user take the socket.
  std::shared_ptr<const ChannelFolder> folder;
  if (auto made = ChannelFolder::create()) {
    folder = std::move(made.value());
  } else {
    print_error_line(std::string(CHANNEL_FOLDER_FAILURE) + ": " + made.error().message);
  }
  const std::string socket_path = folder ? folder->socket_path() : std::string();
  const int listening_socket = handed_down ? handed_down->listener.get() : -1;
  auto started = options.runtime ? start_server(app, port, *options.runtime, folder, listening_socket)
                                 : start_server(app, port, folder, listening_socket);
  if (!started) return;
  WaitedBackend waited{started->exit, pages::failure_page_url(started->program), std::move(handed_down)};

  ChannelStarter starter = options.start_channel;
  if (!starter) {
    starter = [socket_path](platform::AppHandle handle) {
      channel::ChannelOptions channel_options;
      channel_options.socket_path = [socket_path] { return socket_path; };
      start_sidecar_channel(std::move(handle), std::move(channel_options));
    };
  }
  try {
    std::thread([app = app.handle(), port, starter, timing = options.timing, waited = std::move(waited)] {
      wait_for_server(app, port, starter, backend_holds_port, timing, waited);
    }).detach();
  } catch (const std::system_error& e) {
    stop_backend_and_fail(app, e.what());
  }
}

}  // namespace kesta::sidecar
