#pragma once

// The compiled-in permission table for requests that page scripts send to the
// shell, and the access check that the shell runs before performing one.
//
// The table is built once at start-up and never changes afterwards, so the
// access check may run on any thread at the same time without locking. All of
// this is pure logic: no toolkit, no web engine, no I/O.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/shell_config.h"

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

// The backend serves its pages from the IPv4 loopback at a port chosen per run.
inline constexpr std::string_view BACKEND_URL_PATTERN = "http://127.0.0.1:*";

enum class ContentOrigin { local, remote };

// One program that the run-a-program operation may start. The program is
// named exactly as the child-process facility resolves it: the bare file name
// of an executable packaged beside the shell's own, e.g. "desktop". A scope
// entry allows the program with no arguments.
struct ScopeEntry {
  std::string program;
  bool packaged_with_shell = false;
};

// One entry of the table: it allows one operation to pages in windows whose
// label matches one of the patterns and whose origin fits.
struct WebGrant {
  std::string operation;
  std::vector<std::string> window_patterns;  // globs: '*' any run, '?' one character
  ContentOrigin origin = ContentOrigin::local;
  std::string url_pattern;        // remote entries only; see url_matches_pattern()
  std::vector<ScopeEntry> scope;  // only for RUN_PROGRAM_OPERATION
};

// Operation to its entries. There are no entries that deny: an operation
// without entries is refused to everyone. Read-only once built.
class PermissionTable {
 public:
  explicit PermissionTable(std::vector<WebGrant> entries);

  // The entries for the operation; empty when the table has none.
  std::span<const WebGrant> lookup(std::string_view operation) const;

  // The operations that have entries, in name order.
  std::vector<std::string_view> operations() const;

 private:
  std::map<std::string, std::vector<WebGrant>, std::less<>> m_entries;
};

// Builds the compiled-in table: every operation of LOCAL_OPERATION_LISTS for
// local content in any window, and BACKEND_PAGE_OPERATIONS for local content
// and for the backend's pages in the window "main". The run-a-program scope
// names the packaged backend, if the configuration packages it.
PermissionTable build_permission_table(const ShellConfig& config);

// Local content lies under the front-end address (same scheme, host and port,
// path below its path) or under the shell's own content scheme; every other
// page, and every address that cannot be parsed, is remote content. This is
// the address alone: a page under the front-end address has its grant only
// while the server behind it is the user's own (see AccessRequest).
ContentOrigin classify_page(std::string_view page_url, const ShellConfig& config);

// Whether the page lies under the front-end address, by the rule above.
bool is_front_end_page(std::string_view page_url, const ShellConfig& config);

// The TCP port of the front-end address: the one it writes, else its
// scheme's default; nothing when the address cannot be read.
std::optional<uint16_t> front_end_port(const ShellConfig& config);

// Whether a window label matches a glob: '*' matches any run of characters,
// '?' exactly one; everything else matches itself, case-sensitively.
bool glob_matches(std::string_view pattern, std::string_view text);

// Whether an address matches a URL pattern such as "http://127.0.0.1:*".
// Scheme and host must be equal (case-insensitively); the port must be equal,
// or the pattern's port is "*"; a pattern path that is empty or "/", an empty
// pattern query and an empty pattern fragment match anything, other ones are
// globs. An address or a pattern that cannot be parsed matches nothing.
bool url_matches_pattern(std::string_view url, std::string_view pattern);

// The pages that get the script interface, as WebKit user-content URL
// patterns ("scheme://host/path", which match every port): the backend's
// pages and local content. The table gives every other page nothing, so
// those go without the interface and the isolated world it needs.
std::vector<std::string> script_interface_pages(const ShellConfig& config);

// Asked at the moment of a request from a page under the front-end address,
// and for no other page: whether the server behind that address is the
// user's own. Any local user can listen on the front end's port, so the
// address alone says nothing about who serves the page.
using FrontEndServerCheck = std::function<bool()>;

struct AccessRequest {
  std::string_view operation;
  std::string_view window_label;
  std::string_view page_url;
  // Only read for RUN_PROGRAM_OPERATION: the program to run and its arguments.
  std::optional<std::string_view> program = std::nullopt;
  std::span<const std::string> arguments = {};
  // A page under the front-end address is local content only when this
  // answers yes; without it, such a page is remote content like any other.
  FrontEndServerCheck front_end_is_users_own = {};
};

struct AccessDecision {
  bool allowed = false;
  // The scopes of the matching entries, when the request is allowed.
  std::vector<ScopeEntry> scope;
};

// Decides one request from a page script. A refused request must not be
// performed.
AccessDecision check_access(const PermissionTable& table, const ShellConfig& config,
                            const AccessRequest& request);

}  // namespace kesta::config
