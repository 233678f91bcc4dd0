// The kesta program: assembles the shell, creates its configuration, builds
// the application and hands the main thread to the event loop.

#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "assembly/assembly.h"
#include "base/output_lines.h"
#include "base/thread_with_stack.h"
#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/gtk/gtk_platform.h"
#include "scripting/script_interface.h"
#include "shell/shutdown.h"

namespace {

// The configuration is built on a thread with a generous stack, so that a
// large compiled-in record never depends on the main thread's stack size.
constexpr size_t CONFIG_THREAD_STACK_BYTES = 8 * 1024 * 1024;

constexpr int BUILD_FAILURE_STATUS = 101;

}  // namespace

int main() {
  using namespace kesta;

  // A reader of standard output that goes away must not end the shell before
  // it can stop the backend: writes then fail with EPIPE, which the writers
  // take as nothing to do. The toolkit and GIO ignore SIGPIPE as they start,
  // but the shell's own writes must not depend on that. Children get the
  // default back when they are spawned.
  ::signal(SIGPIPE, SIG_IGN);

  platform::gtk::GtkPlatform platform{std::string(config::APP_IDENTIFIER)};
  platform::AppBuilder builder;
  assembly::assemble_app(builder, platform);

  std::optional<Result<config::ShellConfig>> created;
  std::shared_ptr<const config::PermissionTable> permissions;
  auto thread = run_on_thread_with_stack(CONFIG_THREAD_STACK_BYTES, [&] {
    try {
      created = config::make_shell_config();
      // The permission table is built with the configuration and never
      // changes afterwards.
      if (*created)
        permissions =
            std::make_shared<const config::PermissionTable>(config::build_permission_table(created->value()));
    } catch (const std::exception& e) {
      created = Error{e.what()};
    }
  });
  if (!thread) {
    print_error_line("fatal: cannot create a thread with an 8 MiB stack for the configuration: " +
                     thread.error().message);
    return BUILD_FAILURE_STATUS;
  }
  if (!created || !*created) {
    print_error_line("failed to create the application configuration: " +
                     (created ? created->error().message : std::string("no result")));
    return BUILD_FAILURE_STATUS;
  }

  builder.state<scripting::ScriptInterface>()->set_permissions(std::move(permissions));
  auto app = platform.build(std::move(builder), std::move(created->value()));
  if (!app) {
    print_error_line("error while building the application: " + app.error().message);
    return BUILD_FAILURE_STATUS;
  }
  (*app)->run(shell::handle_run_event);
  // The loop only ends when an exit request was let through. Detached threads
  // may still run, so end the process without static destructors.
  (*app)->exit_process(0);
  return 0;
}
