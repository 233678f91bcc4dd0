/*
 * Answers pages' questions about standard folders and path text. Resolving a directory is the one
 * operation that needs the application and the PathRoots lookups: it finds the folder by name,
 * then adds the optional relative path and checks that the result is still below the folder. The
 * other handlers read their arguments, call the matching function in paths and wrap its answer as
 * JSON; pure() gives them the signature that the command table expects.
 */
#include "scripting/paths/path_commands.h"

#include <algorithm>
#include <array>

#include "platform/app.h"
#include "scripting/args.h"
#include "scripting/paths/path_operations.h"

namespace kesta::scripting {

namespace {

using Json = nlohmann::json;

// This table, APP_FOLDERS and the two names tested in folder_named decide what is accepted, while
// DIRECTORY_NAMES feeds the error message, so a new folder belongs in both places. The array's
// count must match its rows: a larger one would add entries with an empty name, which an empty
// request would match.
constexpr std::array<std::pair<std::string_view, UserFolder>, 11> USER_FOLDERS = {{
    {"home", UserFolder::home},
    {"desktop", UserFolder::desktop},
    {"documents", UserFolder::documents},
    {"downloads", UserFolder::downloads},
    {"pictures", UserFolder::pictures},
    {"music", UserFolder::music},
    {"videos", UserFolder::videos},
    {"cache", UserFolder::cache},
    {"config", UserFolder::config},
    {"data", UserFolder::data},
    {"runtime", UserFolder::runtime},
}};

// The application's own folders: a user folder with the identifier below.
constexpr std::array<std::pair<std::string_view, UserFolder>, 3> APP_FOLDERS = {{
    {"app_data", UserFolder::data},
    {"app_config", UserFolder::config},
    {"app_cache", UserFolder::cache},
}};

// No match is an ordinary answer, not an error: folder_named goes on to its next table or name.
std::optional<UserFolder> find_folder(std::span<const std::pair<std::string_view, UserFolder>> table,
                                      std::string_view name) {
  auto found =
      std::find_if(table.begin(), table.end(), [name](const auto& entry) { return entry.first == name; });
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::string directory_choices() {
  std::string names;
  for (std::string_view name : DIRECTORY_NAMES) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

// Only absolute folders count: a relative one would depend on the shell's
// working folder, which means nothing to a page.
Result<std::string> absolute_folder(std::optional<std::string> folder, std::string_view name) {
  // A folder that is not set and one that is relative get the same error.
  if (!folder || !paths::is_absolute(*folder)) {
    return Error{"this desktop has no " + std::string(name) + " folder"};
  }
  // resolve_directory compares this text with a joined, normalised path, so the folder must be in
  // normal form as well.
  return paths::normalize(*folder);
}

Result<std::string> folder_named(App& app, const PathRoots& roots, std::string_view name) {
  if (auto user = find_folder(USER_FOLDERS, name)) return absolute_folder(roots.user_folder(*user), name);
  const std::string& identifier = app.config().identity.identifier;
  if (auto user = find_folder(APP_FOLDERS, name)) {
    // substr(4) drops "app_", so a missing base for "app_data" is reported as the "data" folder.
    auto base = absolute_folder(roots.user_folder(*user), name.substr(4));
    if (!base) return base;
    return paths::join(std::array{*base, identifier});
  }
  if (name == "app_log") {
    // The state folder has no UserFolder value, so it cannot be a row of APP_FOLDERS. Its lookup
    // gives a plain string, which becomes a set optional here; the absolute test alone can refuse
    // it.
    auto base = absolute_folder(roots.state_home(), "state");
    if (!base) return base;
    return paths::join(std::array{*base, identifier});
  }
  if (name == "temp") return absolute_folder(roots.temp(), name);
  return Error{"\"directory\" must be one of " + directory_choices()};
}

Result<Json> resolve_directory(App& app, const ScriptCall& call, const PathRoots& roots) {
  auto name = args::string(call.args, "directory");
  if (!name) return name.error();
  auto below = args::optional_string(call.args, "path");
  if (!below) return below.error();
  auto folder = folder_named(app, roots, *name);
  if (!folder) return folder.error();
  if (!*below) return Json(*folder);
  // A path below the folder stays below it: an absolute one or one that
  // climbs out would name some other place under the folder's name.
  if (paths::is_absolute(**below)) return Error{"\"path\" must be relative to the folder"};
  std::string joined = paths::join(std::array{*folder, **below});
  // The slash makes the comparison stop at a whole name: from "/srv/data", "../data2" joins to
  // "/srv/data2", which begins with the folder's text but not with "/srv/data/", and is refused.
  // The root already ends in a slash, and "//" would match no normalised path. Equality lets
  // "a/.." through, which is the folder itself.
  if (joined != *folder && !joined.starts_with(*folder == "/" ? *folder : *folder + "/")) {
    return Error{"\"path\" must stay inside the folder"};
  }
  return Json(joined);
}

using PathHandler = Result<Json> (*)(const ScriptCall&);

Result<Json> resolve(const ScriptCall& call) {
  auto parts = args::string_list(call.args, "paths");
  if (!parts) return parts.error();
  auto resolved = paths::resolve(*parts);
  // Unlike join, this can fail after its arguments were read well: an empty answer from
  // paths::resolve becomes an error about the argument.
  if (!resolved) return Error{"\"paths\" must hold an absolute path"};
  return Json(*resolved);
}

Result<Json> normalize(const ScriptCall& call) {
  auto path = args::string(call.args, "path");
  if (!path) return path.error();
  return Json(paths::normalize(*path));
}

Result<Json> join(const ScriptCall& call) {
  auto parts = args::string_list(call.args, "paths");
  if (!parts) return parts.error();
  return Json(paths::join(*parts));
}

// This handler and those below check that arguments have the right type; what an odd path, such as
// an empty one, gives is left to the function in paths.
Result<Json> directory_name(const ScriptCall& call) {
  auto path = args::string(call.args, "path");
  if (!path) return path.error();
  return Json(paths::directory_name(*path));
}

Result<Json> extension(const ScriptCall& call) {
  auto path = args::string(call.args, "path");
  if (!path) return path.error();
  return Json(paths::extension(*path));
}

Result<Json> base_name(const ScriptCall& call) {
  auto path = args::string(call.args, "path");
  if (!path) return path.error();
  auto suffix = args::optional_string(call.args, "suffix");
  if (!suffix) return suffix.error();
  // No suffix and an empty suffix are the same to paths::base_name.
  return Json(paths::base_name(*path, suffix->value_or("")));
}

Result<Json> is_absolute(const ScriptCall& call) {
  auto path = args::string(call.args, "path");
  if (!path) return path.error();
  return Json(paths::is_absolute(*path));
}

// Drops the App argument, which these handlers have no use for. The handler is a plain function
// pointer, so the lambda's copy depends on nothing that could go away.
ScriptCommandHandler pure(PathHandler handler) {
  return [handler](App&, const ScriptCall& call) { return handler(call); };
}

}  // namespace

std::vector<std::pair<std::string, ScriptCommandHandler>> path_commands(PathRoots roots) {
  return {
      {"path:resolve_directory",
       [roots = std::move(roots)](App& app, const ScriptCall& call) {
         // The lambda owns the lookups and they are called again for each request, so no folder is
         // remembered from an earlier answer.
         return resolve_directory(app, call, roots);
       }},
      {"path:resolve", pure(resolve)},
      {"path:normalize", pure(normalize)},
      {"path:join", pure(join)},
      {"path:directory_name", pure(directory_name)},
      {"path:extension", pure(extension)},
      {"path:base_name", pure(base_name)},
      {"path:is_absolute", pure(is_absolute)},
  };
}

}  // namespace kesta::scripting
