#include "shell/shutdown.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "base/output_lines.h"
#include "channel/channel.h"
#include "config/shell_config.h"
#include "shell/kill_utility.h"
#include "shell/shutdown_messages.h"
#include "state/app_state.h"

namespace kesta::shell {

namespace {

// Sleeps the whole interval: std::this_thread::sleep_for continues after a
// signal interrupts it.
void pause_for(std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }

// Runs the kill utility on the backend's identifier, unless the child has
// already been reaped: its identifier may then name an unrelated process.
// Returns the utility's outcome, or "ran and failed" for a reaped child,
// which is what the utility would report for a process that is gone.
KillUtilityOutcome signal_backend(state::SidecarProcess& record, std::string_view option) {
  if (!record.child) return run_kill_utility(option, *record.pid);
  KillUtilityOutcome outcome{true, false};
  record.child->with_pid_pinned([&](uint32_t) { outcome = run_kill_utility(option, *record.pid); });
  return outcome;
}

}  // namespace

void kill_sidecar(platform::App& app, const StopTiming& timing) {
  // Stop the channel first, whatever follows, so that it stops working
  // towards a backend that is about to go.
  channel::CHANNEL_RUNNING.store(false, std::memory_order_relaxed);

  auto state = app.state<state::AppState>();
  if (!state) return;
  auto guard = state->lock();
  if (guard.broken()) return;
  if (!guard.sidecar()) return;
  state::SidecarProcess record = std::move(*guard.sidecar());
  guard.sidecar().reset();

  if (record.pid) {
    print_line(std::string(GRACEFUL_STOP_LINE_PREFIX) + std::to_string(*record.pid) +
               std::string(GRACEFUL_STOP_LINE_SUFFIX));
    (void)signal_backend(record, "-TERM");
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      if (std::chrono::steady_clock::now() - start >= timing.graceful_timeout) {
        print_line(GRACEFUL_TIMEOUT_LINE);
        break;
      }
      KillUtilityOutcome probe = signal_backend(record, "-0");
      if (probe.ran && !probe.succeeded) {
        print_line(GRACEFUL_DONE_LINE);
        return;  // the record is released here, then the lock
      }
      pause_for(timing.poll_interval);
    }
  }

  if (auto child = std::exchange(record.child, std::nullopt)) {
    print_line(SIGKILL_LINE);
    (void)child->kill();
  }
}

void handle_window_event(const platform::WindowRef& window, const platform::WindowEvent& event) {
  if (window.label != config::MAIN_WINDOW_LABEL) return;
  if (event.kind == platform::WindowEventKind::CloseRequested) {
    kill_sidecar(window.app);
  } else if (event.kind == platform::WindowEventKind::Destroyed && !window.app.window_labels().empty()) {
    // "main" is the application: with it gone the program ends, even while
    // windows that its pages opened are still there. When it was the last
    // window, the loop raises the exit request itself.
    window.app.request_exit();
  }
}

void handle_run_event(platform::App& app, platform::RunEvent& event) {
  if (event.kind() != platform::RunEventKind::ExitRequested) return;
  print_line(EXIT_REQUESTED_LINE);
  kill_sidecar(app);
  event.prevent_exit();
  try {
    std::thread([handle = app.handle()] {
      std::this_thread::sleep_for(EXIT_DELAY);
      handle->exit_process(0);
    }).detach();
  } catch (const std::system_error& e) {
    print_error_line(std::string(THREAD_SPAWN_FAILURE) + ": " + e.what());
    app.exit_process(EXIT_FAILURE);
  }
}

}  // namespace kesta::shell
