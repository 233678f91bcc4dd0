/*
 * Turns a finished sandbox check into either an enabled sandbox or one warning, worded once and
 * sent to two outputs.
 */
#include "platform/gtk/web_sandbox.h"

#include "base/output_lines.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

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
  // Passed through "%s" so that a percent sign in the reason is not read as a format.
  g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "%s", message.c_str());
}

}  // namespace kesta::platform::gtk
