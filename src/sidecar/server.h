#pragma once

// Starting the backend: its environment, the process, the record in
// AppState and the output forwarder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.h"
#include "sidecar/backend_exit.h"
#include "sidecar/channel_folder.h"
#include "sidecar/task_runtime.h"

namespace kesta::sidecar {

// Settles the secret, starts `desktop` beside the shell's executable with
// "--no-halt", PORT and SECRET_KEY_BASE, prints its identifier, records it in
// AppState and starts the output forwarder on `runtime`. With a channel
// folder, the backend also gets it as TMPDIR, and the record keeps it until
// the backend has stopped. KESTA_SHELL_PID tells the backend that this shell
// started it. A failure to resolve or start the backend is fatal: the
// message and the underlying error go to standard error and the application
// exits with a failure status. Returns the running backend, or nothing.
struct StartedBackend {
  // The program that was started, as the failure page names it.
  std::string program;
  // Told by the output forwarder when the backend ends.
  std::shared_ptr<BackendExit> exit;
};
// `listening_socket`, when not -1, is handed to the backend as its
// descriptor 3 (see listening_socket.h); it stays the caller's.
std::optional<StartedBackend> start_server(platform::App& app, uint16_t port, TaskRuntime& runtime,
                                           std::shared_ptr<const ChannelFolder> folder = nullptr,
                                           int listening_socket = -1);

// The same on the shell's own runtime.
std::optional<StartedBackend> start_server(platform::App& app, uint16_t port,
                                           std::shared_ptr<const ChannelFolder> folder = nullptr,
                                           int listening_socket = -1);

// Whether the bundle declares that the backend takes its listening socket
// from the shell; false when the backend cannot be located (start_server
// then fails on it).
bool backend_declares_listening_socket(platform::App& app);

// Writes "`message`: `detail`" to standard error and ends the application
// with a failure status.
void fail_fatally(platform::App& app, std::string_view message, std::string_view detail);

}  // namespace kesta::sidecar
