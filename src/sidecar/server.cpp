/*
 * Builds the backend's arguments and environment, spawns it and hands the pieces on: the child
 * handle and channel folder go to AppState, the event stream goes to the output forwarder, and one
 * exit record is shared by the forwarder and the caller. The overload without a runtime parameter
 * fetches the shell's own and calls the other. Failures end in fail_fatally and an empty result.
 */
#include "sidecar/server.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "base/output_lines.h"
#include "pages/backend_name.h"
#include "platform/child_process.h"
#include "sidecar/listening_socket.h"
#include "sidecar/output_forwarder.h"
#include "sidecar/secret.h"
#include "sidecar/sidecar_messages.h"
#include "state/app_state.h"

namespace kesta::sidecar {

void fail_fatally(platform::App& app, std::string_view message, std::string_view detail) {
  print_error_line(std::string(message) + ": " + std::string(detail));
  app.exit_process(EXIT_FAILURE);
}

// Resolves the command only to learn the program's path; nothing is spawned. A missing facility or
// unresolved command yields false without a message, since start_server repeats both lookups and
// reports the failure itself.
bool backend_declares_listening_socket(platform::App& app) {
  auto facility = app.facility<platform::ChildProcessFacility>(platform::CHILD_PROCESS_FACILITY_NAME);
  if (!facility) return false;
  auto command = facility->sidecar(pages::BACKEND_NAME);
  return command && backend_takes_listening_socket(command->program());
}

std::optional<StartedBackend> start_server(platform::App& app, uint16_t port, TaskRuntime& runtime,
                                           std::shared_ptr<const ChannelFolder> folder,
                                           int listening_socket) {
  std::string secret = settle_secret();

  auto facility = app.facility<platform::ChildProcessFacility>(platform::CHILD_PROCESS_FACILITY_NAME);
  if (!facility) {
    fail_fatally(app, SETUP_FAILURE, "the child-process facility is not registered");
    return std::nullopt;
  }
  auto command = facility->sidecar(pages::BACKEND_NAME);
  if (!command) {
    fail_fatally(app, SETUP_FAILURE, command.error().message);
    return std::nullopt;
  }
  command->arg(std::string(BACKEND_ARGUMENT))
      .env("PORT", std::to_string(port))
      .env("SECRET_KEY_BASE", std::move(secret));
  command->env(std::string(SHELL_PID_VARIABLE), std::to_string(::getpid()));
  if (folder) command->env("TMPDIR", folder->path());
  // Descriptor 0 is a valid number, so only a negative value means there is no socket.
  if (listening_socket >= 0) command->listening_socket(listening_socket);

  auto spawned = command->spawn();
  if (!spawned) {
    fail_fatally(app, SPAWN_FAILURE, spawned.error().message);
    return std::nullopt;
  }
  // Kept as a local copy: the store below moves the child handle away in the same call that takes
  // the number, and C++ fixes no evaluation order between function arguments.
  const uint32_t pid = spawned->child.pid();
  print_line(std::string(STARTED_LINE_PREFIX) + std::to_string(pid));

  if (auto state = app.state<state::AppState>()) {
    state->store(state::SidecarProcess(pid, std::move(spawned->child), std::move(folder)));
  }
  // Shared ownership keeps the exit record alive for whichever of the forwarder and the readiness
  // wait lets go of it last.
  auto exit = std::make_shared<BackendExit>();
  start_output_forwarder(runtime, std::move(spawned->events), exit);
  return StartedBackend{command->program().string(), std::move(exit)};
}

std::optional<StartedBackend> start_server(platform::App& app, uint16_t port,
                                           std::shared_ptr<const ChannelFolder> folder,
                                           int listening_socket) {
  // The runtime is started before the backend, so that failing to start it
  // leaves no backend behind.
  auto runtime = shell_runtime();
  if (!runtime) {
    fail_fatally(app, THREAD_FAILURE, runtime.error().message);
    return std::nullopt;
  }
  return start_server(app, port, **runtime, std::move(folder), listening_socket);
}

}  // namespace kesta::sidecar
