#pragma once

// The operations that page scripts may ask of the shell, one list per
// facility, and the few that the backend's pages may ask too. The lists are
// checked when the shell is compiled: every name is "facility:operation" in
// lower_snake_case with its list's facility, none appears twice, and the
// backend pages' operations are a part of local content's.

#include <span>
#include <string_view>

namespace kesta::config {

// Operation names are "facility:operation", both parts in lower_snake_case.
// One list per facility: everything that local content may ask for.

inline constexpr std::string_view APP_OPERATIONS[] = {
    "app:name",
    "app:version",
    "app:identifier",
    "app:bundle_type",
    "app:runtime_version",
    "app:supports_multiple_windows",
    "app:register_listener",
    "app:remove_listener",
};

inline constexpr std::string_view EVENT_OPERATIONS[] = {
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
};

inline constexpr std::string_view IMAGE_OPERATIONS[] = {
    "image:from_bytes", "image:from_path", "image:from_rgba", "image:rgba", "image:size",
};

inline constexpr std::string_view MENU_OPERATIONS[] = {
    "menu:create_menu",
    "menu:create_item",
    "menu:append",
    "menu:prepend",
    "menu:insert",
    "menu:remove",
    "menu:items",
    "menu:text",
    "menu:set_text",
    "menu:is_enabled",
    "menu:set_enabled",
    "menu:is_checked",
    "menu:set_checked",
    "menu:set_shortcut",
    "menu:set_icon",
    "menu:popup",
    "menu:set_as_app_menu",
    "menu:set_as_window_menu",
    "menu:set_as_window_list_menu",
    "menu:set_as_help_menu",
};

inline constexpr std::string_view NOTIFICATION_OPERATIONS[] = {
    "notification:request_permission",
    "notification:is_permission_granted",
    "notification:notify",
    "notification:notify_batch",
    "notification:cancel",
    "notification:list_pending",
    "notification:list_delivered",
    "notification:remove_delivered",
    "notification:register_action_types",
    "notification:register_listener",
    "notification:create_channel",
    "notification:delete_channel",
    "notification:list_channels",
};

inline constexpr std::string_view PATH_OPERATIONS[] = {
    "path:resolve_directory", "path:resolve",   "path:normalize", "path:join",
    "path:directory_name",    "path:extension", "path:base_name", "path:is_absolute",
};

inline constexpr std::string_view RESOURCES_OPERATIONS[] = {
    "resources:close",
};

// The one operation with a scope: the programs that it may run.
inline constexpr std::string_view RUN_PROGRAM_OPERATION = "process:run";

inline constexpr std::string_view PROCESS_OPERATIONS[] = {
    RUN_PROGRAM_OPERATION,
};

inline constexpr std::string_view TRAY_OPERATIONS[] = {
    "tray:create",
    "tray:find_by_id",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_menu",
    "tray:set_tooltip",
    "tray:set_title",
    "tray:set_visible",
    "tray:set_icon_as_template",
    "tray:set_temp_dir",
    "tray:set_show_menu_on_left_click",
};

inline constexpr std::string_view WEBVIEW_OPERATIONS[] = {
    "webview:create_window", "webview:list_webviews",   "webview:position",
    "webview:size",          "webview:toggle_devtools",
};

inline constexpr std::string_view WINDOW_QUERY_OPERATIONS[] = {
    "window:list_windows",
    "window:title",
    "window:theme",
    "window:scale_factor",
    "window:inner_position",
    "window:outer_position",
    "window:inner_size",
    "window:outer_size",
    "window:is_fullscreen",
    "window:is_minimized",
    "window:is_maximized",
    "window:is_focused",
    "window:is_decorated",
    "window:is_resizable",
    "window:is_maximizable",
    "window:is_minimizable",
    "window:is_closable",
    "window:is_visible",
    "window:is_enabled",
    "window:is_always_on_top",
    "window:current_monitor",
    "window:primary_monitor",
    "window:monitor_from_point",
    "window:available_monitors",
    "window:cursor_position",
    "window:activity_name",
    "window:scene_identifier",
};

inline constexpr std::string_view WINDOW_ACTION_OPERATIONS[] = {
    "window:center",
    "window:close",
    "window:hide",
    "window:show",
    "window:maximize",
    "window:unmaximize",
    "window:minimize",
    "window:toggle_maximize",
    // Maximise or restore on a double click on a page's drag area.
    "window:internal_toggle_maximize",
    "window:start_dragging",
    "window:set_focus",
    "window:set_fullscreen",
    "window:set_resizable",
    "window:set_size",
    "window:set_title",
    "window:set_always_on_top",
};

// Every operation that local content may use, facility by facility.
inline constexpr std::span<const std::string_view> LOCAL_OPERATION_LISTS[] = {
    APP_OPERATIONS,          EVENT_OPERATIONS,   IMAGE_OPERATIONS,        MENU_OPERATIONS,
    NOTIFICATION_OPERATIONS, PATH_OPERATIONS,    RESOURCES_OPERATIONS,    PROCESS_OPERATIONS,
    TRAY_OPERATIONS,         WEBVIEW_OPERATIONS, WINDOW_QUERY_OPERATIONS, WINDOW_ACTION_OPERATIONS,
};

// What a backend page needs to act as the window's title bar under the
// overlay title bar, and nothing more.
inline constexpr std::string_view BACKEND_PAGE_OPERATIONS[] = {
    "event:listen",         "event:unlisten", "window:start_dragging", "window:internal_toggle_maximize",
    "window:is_fullscreen",
};

}  // namespace kesta::config
