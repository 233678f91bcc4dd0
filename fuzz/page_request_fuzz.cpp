// Feeds arbitrary page addresses, window labels and request bodies through
// the checks a page-script request meets: the request reader, the page's
// classification, the permission table and the argument readers. Whatever
// the input, remote pages get at most the title-bar operations, and only in
// the window "main"; process:run runs `desktop` alone, without arguments.

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "content_policy/navigation_policy.h"
#include "scripting/args.h"
#include "scripting/events/page_events.h"
#include "scripting/images/image.h"
#include "scripting/images/image_args.h"
#include "scripting/menus/menu_args.h"
#include "scripting/notifications/notification_requests.h"
#include "scripting/paths/path_operations.h"
#include "scripting/request.h"
#include "scripting/tray/tray_args.h"
#include "scripting/window/window_requests.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_backend_page_operation(std::string_view operation) {
  return std::find(std::begin(kesta::config::BACKEND_PAGE_OPERATIONS),
                   std::end(kesta::config::BACKEND_PAGE_OPERATIONS),
                   operation) != std::end(kesta::config::BACKEND_PAGE_OPERATIONS);
}

// An address as a URL parser reads it: GLib's, which knows nothing of the
// shell's classifier. The scheme comes back in lower case, the port as a
// number (leading zeros gone, the scheme's default when none is written),
// the host as written. The flags keep escapes as they are and accept what a
// strict reading would refuse, so that the parser fails only on addresses
// that are no URL at all.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  int port = -1;
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED |
                                                 G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_NON_DNS),
                          nullptr);
  if (!uri) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = g_uri_get_scheme(uri);
  if (const char* host = g_uri_get_host(uri)) parsed.host = host;
  parsed.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  return parsed;
}

bool same_host(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A page of the backend: scheme http and the host 127.0.0.1, any port.
bool looks_like_backend_page(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == "http" && same_host(parsed->host, "127.0.0.1");
}

// Local content: the shell's own scheme, or the front end's scheme, host and
// port as the parser reads them ("Http://localhost:04000/" is the front end).
bool looks_like_local_content(std::string_view url, std::string_view front_end) {
  std::string_view content_scheme = kesta::config::CONTENT_SCHEME;
  content_scheme.remove_suffix(1);  // the colon
  // The shell's own scheme is local whatever follows it: "kesta://[.]" has
  // a host no parser accepts, and is still the shell's.
  const std::string text(url);
  // Interned by GLib, lower case, never freed.
  if (const char* scheme = g_uri_peek_scheme(text.c_str()); scheme && content_scheme == scheme) return true;
  auto parsed = parse_url(url);
  if (!parsed) return false;
  auto wanted = parse_url(front_end);
  return wanted && parsed->scheme == wanted->scheme && same_host(parsed->host, wanted->host) &&
         parsed->port == wanted->port;
}

// A normalised path has no "." or empty names, and ".." only at the start
// of a relative one.
bool is_normal(std::string_view path) {
  if (path == "." || path == "./" || path == "/") return true;
  bool absolute = !path.empty() && path.front() == '/';
  std::string_view rest = absolute ? path.substr(1) : path;
  if (rest.ends_with('/')) rest.remove_suffix(1);
  bool climbing = !absolute;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = std::min(rest.find('/', start), rest.size());
    std::string_view name = rest.substr(start, end - start);
    if (name.empty() || name == ".") return false;
    if (name == "..") {
      if (!climbing) return false;
    } else {
      climbing = false;
    }
    start = end + 1;
  }
  return true;
}

// The path operations, on whatever "path", "paths" and "suffix" hold.
void check_paths(const kesta::scripting::ScriptCall& call) {
  namespace paths = kesta::scripting::paths;
  namespace args = kesta::scripting::args;
  if (auto path = args::string(call.args, "path")) {
    const std::string normal = paths::normalize(*path);
    check(is_normal(normal) && paths::normalize(normal) == normal);
    check(paths::is_absolute(normal) == paths::is_absolute(*path));
    const std::string base = paths::base_name(*path);
    check(base.find('/') == std::string::npos);
    check(base.ends_with(paths::extension(*path)));
    check(!paths::directory_name(*path).empty());
    if (auto suffix = args::optional_string(call.args, "suffix"); suffix && *suffix) {
      check(base.starts_with(paths::base_name(*path, **suffix)));
    }
  }
  if (auto parts = args::string_list(call.args, "paths")) {
    const std::string joined = paths::join(*parts);
    check(is_normal(joined));
    if (auto resolved = paths::resolve(*parts)) {
      check(paths::is_absolute(*resolved) && is_normal(*resolved));
      check(*resolved == "/" || !resolved->ends_with('/'));
    } else {
      check(std::none_of(parts->begin(), parts->end(),
                         [](const std::string& part) { return paths::is_absolute(part); }));
    }
  }
}

// The notification operations' arguments: a notification, the identifiers
// to withdraw, the action types.
void check_notifications(const nlohmann::json& args) {
  namespace scripting = kesta::scripting;
  if (auto request = scripting::read_notification_request(args)) {
    check(args.at("title").is_string() && request->title == args.at("title").get<std::string>());
    check(!args.contains("schedule") || args.at("schedule").is_null());
  }
  if (auto ids = scripting::read_notification_ids(args)) {
    check(ids->size() == args.at("ids").size());
    for (uint64_t id : *ids) check(id >= 1 && id <= (uint64_t{1} << 53));
  }
  if (auto batch = scripting::read_notification_batch(args)) {
    check(batch->size() == args.at("notifications").size());
  }
  if (auto all = scripting::read_notification_action_types(args)) {
    check(all->size() == args.at("types").size());
  }
  auto types = args.find("types");
  if (types == args.end() || !types->is_array()) return;
  for (const auto& each : *types) {
    auto type = scripting::read_notification_action_type(each);
    if (!type) continue;
    check(!type->id.empty() && type->actions.size() <= scripting::MAX_ACTIONS_PER_TYPE);
    for (size_t i = 0; i < type->actions.size(); ++i) {
      check(!type->actions[i].id.empty());
      for (size_t j = 0; j < i; ++j) check(type->actions[i].id != type->actions[j].id);
    }
  }
}

// The menu operations' arguments: an item's kind goes with its submenu and
// its mark, a shortcut names one key, positions and points stay in range.
void check_menus(const nlohmann::json& args) {
  namespace menu_args = kesta::scripting::menu_args;
  using kesta::scripting::MenuItemKind;
  if (auto item = menu_args::new_item(args)) {
    check((item->kind == MenuItemKind::submenu) == item->submenu.has_value());
    check(!item->checked || item->kind == MenuItemKind::check);
    check(!item->icon || (*item->icon >= 1 && *item->icon <= (uint64_t{1} << 53)));
  }
  if (auto shortcut = menu_args::shortcut(args); shortcut && *shortcut) {
    check(!(*shortcut)->key.empty() && (*shortcut)->key.find('+') == std::string::npos);
  }
  if (auto position = menu_args::position(args)) check(*position <= kesta::scripting::MAX_MENU_ITEMS);
  if (auto point = menu_args::popup_point(args); point && *point) {
    check(std::abs((*point)->x) <= 32767 && std::abs((*point)->y) <= 32767);
    check(args.contains("x") && args.contains("y"));
  }
}

// The image operations' arguments: what a reader accepts is within the
// limits, and pixels that it accepts make an image exactly when their count
// fits the sides.
void check_images(const nlohmann::json& args) {
  namespace scripting = kesta::scripting;
  if (auto bytes = scripting::read_image_from_bytes_args(args)) {
    check(bytes->bytes.size() <= scripting::MAX_ENCODED_IMAGE_BYTES);
  }
  if (auto path = scripting::read_image_from_path_args(args)) {
    check(path->path.starts_with('/') && path->path.find('\0') == std::string::npos);
  }
  if (auto rgba = scripting::read_image_from_rgba_args(args)) {
    check(rgba->width >= 1 && rgba->width <= scripting::MAX_IMAGE_SIDE);
    check(rgba->height >= 1 && rgba->height <= scripting::MAX_IMAGE_SIDE);
    const bool fits = rgba->rgba.size() == uint64_t{rgba->width} * rgba->height * 4;
    auto image = scripting::image_from_rgba(std::move(rgba->rgba), rgba->width, rgba->height);
    check(image.has_value() == fits);
    if (image) check(image->rgba().size() == uint64_t{image->width()} * image->height() * 4);
  }
  if (auto ref = scripting::read_image_ref_args(args))
    check(ref->rid >= 1 && ref->rid <= (uint64_t{1} << 53));
}

// The tray operations' arguments: an identifier they accept is one the
// check accepts, a folder is absolute, a resource a valid identifier.
void check_trays(const nlohmann::json& args) {
  namespace scripting = kesta::scripting;
  auto valid_id = [](const std::string& id) {
    return scripting::check_tray_id(id).has_value() && !id.empty() &&
           id.size() <= scripting::MAX_TRAY_ID_LENGTH;
  };
  if (auto create = scripting::read_tray_create_args(args)) {
    if (create->id) check(valid_id(*create->id));
    for (const auto& rid : {create->icon, create->menu})
      check(!rid || (*rid >= 1 && *rid <= (uint64_t{1} << 53)));
  }
  if (auto id = scripting::read_tray_id_arg(args)) check(valid_id(*id));
  if (auto path = scripting::read_icon_folder_path(args); path && *path) check((*path)->front() == '/');
  for (const char* name : {"icon", "menu"}) {
    if (auto rid = scripting::read_shown_resource(args, name); rid && *rid) check(**rid >= 1);
  }
  for (const char* name : {"tooltip", "title"}) {
    if (auto text = scripting::read_tray_text(args, name); text && *text) check(args.at(name).is_string());
  }
}

// The arguments of the window and event operations: each reader answers
// with a value or an error, never a crash, and what it accepts keeps its
// promises.
void check_arguments(const kesta::config::ShellConfig& config, const kesta::scripting::ScriptCall& call) {
  namespace content_policy = kesta::content_policy;
  namespace scripting = kesta::scripting;
  static const std::vector<std::string> LABELS = {"main"};
  static const std::vector<std::string> ORIGINS = {"http://127.0.0.1:4123"};
  if (auto window = scripting::read_new_window_request(call.args, config, LABELS, ORIGINS)) {
    check(scripting::check_window_label(window->label).has_value() && window->label != "main");
    check(kesta::config::classify_page(window->url, config) == kesta::config::ContentOrigin::local ||
          content_policy::http_origin(window->url) == ORIGINS.front());
    for (int extent : {window->width, window->height}) {
      check(extent >= scripting::MIN_WINDOW_EXTENT && extent <= scripting::MAX_WINDOW_EXTENT);
    }
    check(window->x.has_value() == window->y.has_value());
  }
  if (auto size = scripting::read_window_size(call.args)) {
    check(size->width >= scripting::MIN_WINDOW_EXTENT && size->height <= scripting::MAX_WINDOW_EXTENT);
  }
  if (auto point = scripting::read_screen_point(call.args)) {
    check(std::abs(point->x) <= 32767 && std::abs(point->y) <= 32767);
    // A monitor of 1 by 1 at the point holds it; one beside it does not.
    const scripting::MonitorInfo monitors[] = {{std::nullopt, {point->x + 1, point->y, 1, 1}, {}, 1},
                                               {std::nullopt, {point->x, point->y, 1, 1}, {}, 1}};
    check(scripting::monitor_holding(monitors, *point) == size_t{1});
  }
  for (const char* flag : {"resizable", "always_on_top", "fullscreen"}) {
    if (scripting::args::boolean(call.args, flag)) check(call.args.at(flag).is_boolean());
  }
  if (auto id = scripting::args::identifier(call.args, "id")) check(*id >= 1 && *id <= (uint64_t{1} << 53));
  check_notifications(call.args);
  check_images(call.args);
  check_trays(call.args);
  check_menus(call.args);
  if (auto event = scripting::args::string(call.args, "event");
      event && scripting::check_event_name(*event)) {
    check(!event->empty() && event->size() <= scripting::MAX_EVENT_NAME_LENGTH);
  }
  if (auto target = scripting::target_window(call))
    check(call.args.contains("label") || *target == call.window_label);
  check_paths(call);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kesta::config::ShellConfig CONFIG = kesta::config::make_shell_config().value();
  static const kesta::config::PermissionTable TABLE = kesta::config::build_permission_table(CONFIG);

  // Input: <address> NUL <window label> NUL <request body>.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = input.find('\0');
  if (first == std::string_view::npos) return 0;
  auto second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view url = input.substr(0, first);
  std::string_view label = input.substr(first + 1, second - first - 1);
  std::string_view body = input.substr(second + 1);

  bool local = kesta::config::classify_page(url, CONFIG) == kesta::config::ContentOrigin::local;
  if (local) check(looks_like_local_content(url, CONFIG.front_end_address));

  auto call = kesta::scripting::parse_script_request(body);
  if (call) {
    call->window_label = std::string(label);
    check_arguments(CONFIG, *call);
  }
  std::string operation = call ? call->operation : std::string("window:is_fullscreen");
  std::string program = call ? kesta::scripting::requested_program(*call).value_or("desktop") : "desktop";
  const std::vector<std::string> arguments =
      call ? kesta::scripting::requested_arguments(*call) : std::vector<std::string>();
  int front_end_questions = 0;
  kesta::config::AccessRequest request{operation, label, url, program, arguments, [&front_end_questions] {
                                         ++front_end_questions;
                                         return true;
                                       }};
  auto decision = kesta::config::check_access(TABLE, CONFIG, request);
  // Who serves the front end is asked of its pages alone; without the
  // user's own server there, such a page gets nothing, and no page more
  // than it would otherwise.
  if (front_end_questions > 0) check(kesta::config::is_front_end_page(url, CONFIG));
  request.front_end_is_users_own = [] { return false; };
  auto doubted = kesta::config::check_access(TABLE, CONFIG, request);
  check(!doubted.allowed || decision.allowed);
  check(!doubted.allowed || !kesta::config::is_front_end_page(url, CONFIG));
  if (decision.allowed && !local) {
    check(is_backend_page_operation(operation));
    check(label == "main");
    check(looks_like_backend_page(url));
  }
  // The one program, and never with an argument.
  if (decision.allowed && operation == "process:run") check(program == "desktop" && arguments.empty());
  check(!decision.allowed || !TABLE.lookup(operation).empty());
  return 0;
}
