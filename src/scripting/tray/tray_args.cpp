/*
 * Turns the JSON arguments of tray requests into typed values, or into an error that can be sent
 * back as the answer. Creation treats a missing argument like null, while the setters' readers
 * insist that the name is there and let null mean none. Identifiers pass the same check whether a
 * tray is being made or looked up.
 */
#include "scripting/tray/tray_args.h"

#include "scripting/args.h"

namespace kesta::scripting {

namespace {

// A name whose value is null counts as present; this is what tells "clear it" from "left out".
bool present(const nlohmann::json& args, std::string_view name) {
  return args.is_object() && args.contains(name);
}

bool null_or_absent(const nlohmann::json& args, std::string_view name) {
  auto it = args.find(name);
  return it == args.end() || it->is_null();
}

// Spelled-out ranges do not depend on the locale, as isalnum() would, and are well defined for
// negative chars. Each byte of a non-ASCII letter falls outside them.
bool is_tray_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

Result<std::optional<ResourceId>> optional_identifier(const nlohmann::json& args, std::string_view name) {
  if (null_or_absent(args, name)) return std::optional<ResourceId>();
  auto id = args::identifier(args, name);
  if (!id) return id.error();
  return std::optional<ResourceId>(*id);
}

}  // namespace

Result<void> check_tray_id(std::string_view id) {
  // The length is in bytes: 64 pass, 65 do not. Empty needs its own test, since the loop below
  // would let it through.
  if (id.empty() || id.size() > MAX_TRAY_ID_LENGTH) return Error{"a tray identifier has 1 to 64 characters"};
  for (char c : id) {
    if (!is_tray_id_char(c)) return Error{"a tray identifier holds only letters, digits and - _ . :"};
  }
  return {};
}

// Stops at the first bad argument, in the order read here. Each result has two layers: the outer
// one says whether reading worked, the inner one whether a value was given.
Result<TrayCreateArgs> read_tray_create_args(const nlohmann::json& args) {
  TrayCreateArgs read;
  auto id = args::optional_string(args, "id");
  if (!id) return id.error();
  if (*id) {
    auto fit = check_tray_id(**id);
    if (!fit) return fit.error();
  }
  read.id = std::move(*id);
  auto icon = optional_identifier(args, "icon");
  if (!icon) return icon.error();
  read.icon = *icon;
  auto menu = optional_identifier(args, "menu");
  if (!menu) return menu.error();
  read.menu = *menu;
  auto tooltip = args::optional_string(args, "tooltip");
  if (!tooltip) return tooltip.error();
  read.tooltip = std::move(*tooltip);
  auto title = args::optional_string(args, "title");
  if (!title) return title.error();
  read.title = std::move(*title);
  auto visible = args::optional_boolean(args, "visible");
  if (!visible) return visible.error();
  read.visible = visible->value_or(true);
  return read;
}

Result<std::string> read_tray_id_arg(const nlohmann::json& args) {
  auto id = args::string(args, "id");
  if (!id) return id.error();
  // An identifier that no tray could have been created with is an error, not a tray that was not
  // found.
  auto fit = check_tray_id(*id);
  if (!fit) return fit.error();
  return id;
}

Result<ResourceId> read_tray_rid(const nlohmann::json& args) { return args::identifier(args, "rid"); }

Result<std::optional<ResourceId>> read_shown_resource(const nlohmann::json& args, std::string_view name) {
  // With {"rid": 3, "menu": null} the answer is none and the tray's menu is cleared; with {"rid":
  // 3} alone it is this error, and the tray stays as it was.
  if (!present(args, name)) {
    return Error{"\"" + std::string(name) + "\" must be an identifier, or null for none"};
  }
  return optional_identifier(args, name);
}

Result<std::optional<std::string>> read_tray_text(const nlohmann::json& args, std::string_view name) {
  if (!present(args, name)) return Error{"\"" + std::string(name) + "\" must be a string, or null for none"};
  return args::optional_string(args, name);
}

Result<std::optional<std::string>> read_icon_folder_path(const nlohmann::json& args) {
  if (!present(args, "path"))
    return Error{"\"path\" must be an absolute path, or null for the shell's own folder"};
  auto path = args::optional_string(args, "path");
  if (!path) return path.error();
  if (*path && (*path)->front() != '/') return Error{"\"path\" must be an absolute path"};
  return path;
}

}  // namespace kesta::scripting
