#pragma once

// Turns WebKit's bubblewrap sandbox on for the web processes, when the
// shell's check (sandbox_probe.h) says it can start. Otherwise the app is
// shown without it, the only way to show it at all, and the shell says so
// on standard error and in the log. Main thread only, before the first web
// view of the process exists.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

// What the shell says when the pages must run unconfined.
std::string sandbox_unavailable_message(const SandboxCheck& check);

// Turns the sandbox on for `context` when `check` says it can start;
// otherwise prints the message on standard error, after "warning: ", and
// logs it as a warning. Nothing beyond WebKit's own set is mounted into the
// sandbox: the pages reach the shell through WebKit's own channel and the
// backend over the network process, so no file of the user is needed inside.
// WebKit's own set is not small: the display's socket, the whole cache
// folder ($XDG_CACHE_HOME) read-write, and the host's IPC namespace.
void apply_web_sandbox(WebKitWebContext* context, const SandboxCheck& check);

}  // namespace kesta::platform::gtk
