#include "platform/gtk/web_sandbox.h"

#include "base/output_lines.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

namespace {

// The bubblewrap that Debian's WebKitGTK runs. A program found through PATH
// could differ from it, and the answer would then say nothing about WebKit's.
constexpr const char* BWRAP = "/usr/bin/bwrap";

// The namespaces of a sandboxed web process: its own mounts, processes,
// IPC and host name, and a user namespace where one is needed to get them.
constexpr const char* PROBE_ARGUMENTS[] = {BWRAP,
                                           "--ro-bind",
                                           "/",
                                           "/",
                                           "--unshare-user-try",
                                           "--unshare-pid",
                                           "--unshare-ipc",
                                           "--unshare-uts",
                                           "--unshare-cgroup-try",
                                           "--die-with-parent",
                                           "--",
                                           "/usr/bin/true",
                                           nullptr};

std::string first_line(const char* text) {
  std::string line = text ? text : "";
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

}  // namespace

SandboxCheck check_web_sandbox() {
  if (!g_file_test(BWRAP, G_FILE_TEST_IS_EXECUTABLE)) return {false, std::string(BWRAP) + " is missing"};
  GCharPtr standard_error;
  gchar* error_text = nullptr;
  int status = 0;
  GErrorPtr error;
  gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(PROBE_ARGUMENTS), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                   nullptr, nullptr, nullptr, &error_text, &status, error.out());
  standard_error.reset(error_text);
  if (!ran) return {false, std::string("cannot run ") + BWRAP + ": " + error.message()};
  GErrorPtr exit_error;
  if (!g_spawn_check_wait_status(status, exit_error.out())) {
    std::string said = first_line(standard_error.get());
    return {false, said.empty() ? std::string(BWRAP) + " failed: " + exit_error.message() : said};
  }
  return {true, {}};
}

std::string sandbox_unavailable_message(const SandboxCheck& check) {
  return "the web content sandbox cannot start (" + check.reason +
         "); pages run without it, with every right of the user";
}

void apply_web_sandbox(WebKitWebContext* context, const SandboxCheck& check) {
  if (check.available) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return;
  }
  std::string message = sandbox_unavailable_message(check);
  print_error_line("warning: " + message);
  g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s", message.c_str());
}

void prepare_default_web_context() {
  // Main thread only, so a plain flag serves.
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  apply_web_sandbox(webkit_web_context_get_default(), check_web_sandbox());
}

}  // namespace kesta::platform::gtk
