/*
 * Registers the commands by which page scripts ask about the application and its packaging. The
 * handlers work on the App passed at the call, and failures go back to the script as an Error.
 * packaging_type decides from a folder and a file test handed to it, while bundle_type supplies
 * the real executable folder and the real disk. Operations without meaning here are registered in
 * a loop and answer with an error.
 */
#include "scripting/app/app_info_commands.h"

#include <system_error>

#include "platform/app.h"
#include "platform/child_process.h"
#include "platform/window_system.h"

namespace kesta::scripting {

namespace {

// Operations that the table allows but that mean nothing on this desktop.
constexpr std::string_view NOT_SUPPORTED_OPERATIONS[] = {
    "app:register_listener",      "app:remove_listener",         "window:activity_name",
    "window:scene_identifier",    "notification:create_channel", "notification:delete_channel",
    "notification:list_channels",
};

bool file_exists(const std::filesystem::path& path) {
  // With an error code the check returns false on failure instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Result<nlohmann::json> bundle_type(App& app, const ScriptCall&) {
  auto folder = platform::own_executable_dir();
  if (!folder) return folder.error();
  return nlohmann::json(std::string(packaging_type(*folder, app.config().identity.identifier, file_exists)));
}

}  // namespace

// Compares paths as text, without resolving links. For the identifier org.example and the program
// in /opt/x/bin, the result is a bundle when /opt/x/share/applications/org.example.desktop exists,
// else a build folder.
std::string_view packaging_type(const std::filesystem::path& program_folder, std::string_view identifier,
                                const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path folder = program_folder.lexically_normal();
  // "/usr/lib/kesta/" is the same folder as "/usr/lib/kesta".
  if (folder.has_parent_path() && folder.filename().empty()) folder = folder.parent_path();
  // Tested first, so the Debian folder is recognised without calling exists.
  if (folder == std::filesystem::path(DEB_PROGRAM_FOLDER)) return PACKAGING_DEB;
  if (folder.filename() == "bin" &&
      exists(folder.parent_path() / "share" / "applications" / (std::string(identifier) + ".desktop"))) {
    return PACKAGING_BUNDLE;
  }
  return PACKAGING_BUILD_FOLDER;
}

void add_app_info_commands(ScriptCommands& commands) {
  // What the application knows of itself.
  commands.add("app:name", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    return nlohmann::json(app.config().identity.display_name);
  });
  commands.add("app:identifier", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    return nlohmann::json(app.config().identity.identifier);
  });
  commands.add("app:version", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    const auto& v = app.config().identity.version;
    return nlohmann::json(std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                          std::to_string(v.patch));
  });
  commands.add("app:bundle_type", bundle_type);
  commands.add("app:runtime_version", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    platform::WindowSystem* system = app.window_system();
    // The window system may be null, so this test must come before the call below.
    if (!system) return Error{"this platform has no web engine"};
    auto version = system->runtime_version();
    if (!version) return version.error();
    return nlohmann::json(*version);
  });
  commands.add("app:supports_multiple_windows", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    return nlohmann::json(app.window_system() != nullptr);
  });
  for (std::string_view operation : NOT_SUPPORTED_OPERATIONS) {
    // The view is captured by value and points to a string literal, so it stays valid after the
    // loop and this function end.
    commands.add(std::string(operation), [operation](App&, const ScriptCall&) -> Result<nlohmann::json> {
      return Error{std::string(operation) + std::string(NOT_SUPPORTED_SUFFIX)};
    });
  }
}

}  // namespace kesta::scripting
