// Starts the backend the way the shell's setup does, from the folder of this
// program, and reports what happened through its exit status: the fatal
// start-up paths end it with a failure status; otherwise it stops the
// backend again and exits with 0. With "--hold" it keeps the backend and
// waits to be killed, as a shell that dies without stopping it.

#include <unistd.h>

#include <cstring>
#include <memory>

#include "config/shell_config.h"
#include "platform/child_process.h"
#include "platform/headless/headless_platform.h"
#include "shell/shutdown.h"
#include "sidecar/server.h"
#include "state/app_state.h"

int main(int argc, char** argv) {
  using namespace kesta;
  platform::AppBuilder builder;
  builder.register_facility(std::string(platform::CHILD_PROCESS_FACILITY_NAME),
                            std::make_shared<platform::ChildProcessFacility>());
  builder.manage(std::make_shared<state::AppState>());
  platform::headless::HeadlessPlatform platform;
  auto config = config::make_shell_config();
  if (!config) return 101;
  auto app = platform.build(std::move(builder), std::move(*config));
  if (!app) return 101;
  auto& headless = platform::headless::HeadlessPlatform::of(**app);
  if (!sidecar::start_server(headless, 5000)) return headless.exit_status().value_or(0);
  if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
    while (true) ::pause();
  }
  shell::kill_sidecar(headless);
  return 0;
}
