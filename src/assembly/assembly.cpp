#include "assembly/assembly.h"

#include <memory>

#include "channel/socket_path.h"
#include "platform/child_process.h"
#include "scripting/notifications/notification_commands.h"
#include "scripting/paths/path_commands.h"
#include "scripting/script_interface.h"
#include "shell/app_menu.h"
#include "shell/log_facility.h"
#include "shell/page_log_command.h"
#include "shell/shutdown.h"
#include "shell/single_instance.h"
#include "sidecar/setup.h"
#include "state/app_state.h"

namespace kesta::assembly {

void assemble_app(platform::AppBuilder& builder, platform::Platform& platform) {
  // The single-instance facility comes first of all: a second launch must end
  // before the other facilities, a window or a backend exist.
  builder.register_facility(
      "single-instance", std::make_shared<shell::SingleInstanceFacility>("", shell::handle_second_instance));
  builder.register_facility("shell", std::make_shared<platform::ChildProcessFacility>());
  builder.register_facility("log", std::make_shared<shell::LogFacility>());
  auto notifications = platform.make_notification_facility();
  builder.register_facility("notification", notifications);
  builder.manage(std::make_shared<state::AppState>());
  builder.set_menu_builder(shell::build_app_menu);
  builder.set_setup([](platform::App& app) { sidecar::setup_sidecar(app); });
  builder.add_menu_handler(shell::handle_menu_event);
  builder.add_window_event_handler(shell::handle_window_event);
  auto scripts = scripting::ScriptInterface::install(builder);
  // The logging command exists for page scripts, but the permission table
  // grants it to no page.
  scripts->add(std::string(shell::PAGE_LOG_OPERATION), shell::write_page_log_record);
  // The application's temporary folder is the channel's, and its log folder
  // the one the log file lives in.
  scripting::PathRoots roots{platform.user_folders(), channel::temp_directory, shell::default_state_home};
  for (auto& [operation, handler] : scripting::path_commands(std::move(roots))) {
    scripts->add(std::move(operation), std::move(handler));
  }
  // Pages show their notifications through the same facility as the
  // backend's channel.
  for (auto& [operation, handler] : scripting::notification_commands(std::move(notifications))) {
    scripts->add(std::move(operation), std::move(handler));
  }
}

}  // namespace kesta::assembly
