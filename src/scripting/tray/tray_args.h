#pragma once

// The arguments of the page operations on trays, read from a request's
// "args" object. Every reader names the argument that is missing, of the
// wrong type or out of range, so a bad request is an error answer and never
// a crash. Whether the resources they name exist is decided later, by the
// operation.
//
//   tray:create          {id?, icon?, menu?, tooltip?, title?, visible?}
//   tray:find_by_id      {id}
//   tray:remove_by_id    {id}
//   tray:set_icon        {rid, icon: an image's rid or null}
//   tray:set_menu        {rid, menu: a menu's rid or null}
//   tray:set_tooltip     {rid, tooltip: string or null}
//   tray:set_title       {rid, title: string or null}
//   tray:set_visible     {rid, visible}
//   tray:set_icon_as_template          {rid, as_template}
//   tray:set_show_menu_on_left_click   {rid, show}
//   tray:set_temp_dir    {rid, path: an absolute path or null}

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "scripting/resources/resource_table.h"

namespace kesta::scripting {

// A tray's identifier, the page's own name for it: 1 to 64 of letters,
// digits and "- _ . :".
inline constexpr size_t MAX_TRAY_ID_LENGTH = 64;
Result<void> check_tray_id(std::string_view id);

struct TrayCreateArgs {
  // None: the shell makes one up.
  std::optional<std::string> id;
  std::optional<ResourceId> icon;
  std::optional<ResourceId> menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
};
Result<TrayCreateArgs> read_tray_create_args(const nlohmann::json& args);

// "id" of tray:find_by_id and tray:remove_by_id.
Result<std::string> read_tray_id_arg(const nlohmann::json& args);

// The tray a setter acts on, "rid".
Result<ResourceId> read_tray_rid(const nlohmann::json& args);

// A resource a tray shows, "icon" or "menu": an identifier, or null for
// none. It must be there: leaving it out is more likely a mistake than a
// wish to clear.
Result<std::optional<ResourceId>> read_shown_resource(const nlohmann::json& args, std::string_view name);

// A text, "tooltip" or "title": a string, or null for none.
Result<std::optional<std::string>> read_tray_text(const nlohmann::json& args, std::string_view name);

// "path" of tray:set_temp_dir: an absolute path, or null for the shell's
// own folder.
Result<std::optional<std::string>> read_icon_folder_path(const nlohmann::json& args);

}  // namespace kesta::scripting
