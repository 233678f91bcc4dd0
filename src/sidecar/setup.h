#pragma once

// The setup hook that starts the backend and the wait for it.

#include <optional>

#include "channel/channel.h"
#include "platform/app.h"
#include "sidecar/readiness.h"
#include "sidecar/task_runtime.h"

namespace kesta::sidecar {

// What tests replace; the defaults are the real ones.
struct SetupOptions {
  // Empty: start_sidecar_channel.
  ChannelStarter start_channel;
  ReadinessTiming timing;
  // Null: the shell's own runtime.
  TaskRuntime* runtime = nullptr;
};

// Runs on the main thread while the application starts: picks the port,
// starts the backend and starts the readiness wait on a detached thread.
void setup_sidecar(platform::App& app);
void setup_sidecar(platform::App& app, const SetupOptions& options);

// The channel starter of the real program: starts the sidecar channel, and
// when its thread cannot be created stops the backend before the process
// ends with the fatal failure.
void start_sidecar_channel(platform::AppHandle app, channel::ChannelOptions options = {});

}  // namespace kesta::sidecar
