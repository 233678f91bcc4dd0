// Feeds arbitrary page addresses, window labels and request bodies through
// the checks a page-script request meets: the request reader, the page's
// classification and the permission table. Whatever the input, remote pages
// get at most the title-bar operations, and only in the window "main".

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/navigation_policy.h"
#include "platform/page_events.h"
#include "platform/script_args.h"
#include "platform/script_requests.h"
#include "platform/window_requests.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool is_backend_page_operation(std::string_view operation) {
  return std::find(std::begin(kesta::config::BACKEND_PAGE_OPERATIONS), std::end(kesta::config::BACKEND_PAGE_OPERATIONS),
                   operation) != std::end(kesta::config::BACKEND_PAGE_OPERATIONS);
}

// `url` starts with `origin`, and what follows cannot lengthen its host.
bool starts_with_origin(std::string_view url, std::string_view origin, std::string_view may_follow) {
  if (!starts_with_ignoring_case(url, origin)) return false;
  std::string_view rest = url.substr(origin.size());
  return rest.empty() || may_follow.find(rest[0]) != std::string_view::npos;
}

// A page of the backend: http, then exactly the host 127.0.0.1.
bool looks_like_backend_page(std::string_view url) { return starts_with_origin(url, "http://127.0.0.1", ":/?#"); }

// Local content: the shell's own scheme, or the front end's exact origin.
bool looks_like_local_content(std::string_view url) {
  return starts_with_ignoring_case(url, "kesta:") || starts_with_origin(url, "http://localhost:4000", "/?#");
}

// The arguments of the window and event operations: each reader answers
// with a value or an error, never a crash, and what it accepts keeps its
// promises.
void check_arguments(const kesta::config::ShellConfig& config, const kesta::platform::ScriptCall& call) {
  namespace platform = kesta::platform;
  static const std::vector<std::string> LABELS = {"main"};
  static const std::vector<std::string> ORIGINS = {"http://127.0.0.1:4123"};
  if (auto window = platform::read_new_window_request(call.args, config, LABELS, ORIGINS)) {
    check(platform::check_window_label(window->label).has_value() && window->label != "main");
    check(kesta::config::classify_page(window->url, config) == kesta::config::ContentOrigin::local ||
          platform::http_origin(window->url) == ORIGINS.front());
    for (int extent : {window->width, window->height}) {
      check(extent >= platform::MIN_WINDOW_EXTENT && extent <= platform::MAX_WINDOW_EXTENT);
    }
    check(window->x.has_value() == window->y.has_value());
  }
  if (auto size = platform::read_window_size(call.args)) {
    check(size->width >= platform::MIN_WINDOW_EXTENT && size->height <= platform::MAX_WINDOW_EXTENT);
  }
  if (auto id = platform::args::identifier(call.args, "id")) check(*id >= 1 && *id <= (uint64_t{1} << 53));
  if (auto event = platform::args::string(call.args, "event"); event && platform::check_event_name(*event)) {
    check(!event->empty() && event->size() <= platform::MAX_EVENT_NAME_LENGTH);
  }
  if (auto target = platform::target_window(call)) check(call.args.contains("label") || *target == call.window_label);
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
  if (local) check(looks_like_local_content(url));

  auto call = kesta::platform::parse_script_request(body);
  if (call) {
    call->window_label = std::string(label);
    check_arguments(CONFIG, *call);
  }
  std::string operation = call ? call->operation : std::string("window:is_fullscreen");
  std::string program = call && call->args.contains("program") && call->args["program"].is_string()
                            ? call->args["program"].get<std::string>()
                            : std::string("desktop");
  kesta::config::AccessRequest request{operation, label, url, program};
  auto decision = kesta::config::check_access(TABLE, CONFIG, request);
  if (decision.allowed && !local) {
    check(is_backend_page_operation(operation));
    check(label == "main");
    check(looks_like_backend_page(url));
  }
  if (decision.allowed && operation == "process:run") check(program == "desktop");
  check(!decision.allowed || !TABLE.lookup(operation).empty());
  return 0;
}
