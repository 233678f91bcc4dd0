#include "sidecar/setup.h"

#include <system_error>
#include <thread>

#include "channel/channel.h"
#include "shell/app_state.h"
#include "sidecar/port.h"
#include "sidecar/server.h"
#include "sidecar/sidecar_messages.h"

namespace kesta::sidecar {

namespace {

// A thread the launch needs cannot be created: leave no backend behind
// (releasing the record kills it), then fail.
void stop_backend_and_fail(platform::App& app, std::string_view detail) {
  if (auto state = app.state<shell::AppState>()) {
    auto guard = state->lock();
    guard.sidecar().reset();
  }
  fail_fatally(app, THREAD_FAILURE, detail);
}

}  // namespace

void start_sidecar_channel(platform::AppHandle app, channel::ChannelOptions options) {
  options.on_start_failure = stop_backend_and_fail;
  channel::start_channel(std::move(app), std::move(options));
}

void setup_sidecar(platform::App& app) { setup_sidecar(app, SetupOptions{}); }

void setup_sidecar(platform::App& app, const SetupOptions& options) {
  const uint16_t port = pick_port();
  bool started = options.runtime ? start_server(app, port, *options.runtime) : start_server(app, port);
  if (!started) return;

  ChannelStarter starter = options.start_channel;
  if (!starter) starter = [](platform::AppHandle handle) { start_sidecar_channel(std::move(handle)); };
  try {
    std::thread([app = app.handle(), port, starter, timing = options.timing] {
      wait_for_server(app, port, starter, backend_holds_port, timing);
    }).detach();
  } catch (const std::system_error& e) {
    stop_backend_and_fail(app, e.what());
  }
}

}  // namespace kesta::sidecar
