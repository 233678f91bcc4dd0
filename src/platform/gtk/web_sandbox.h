#pragma once

// WebKit's bubblewrap sandbox for the web processes.
//
// WebKit ends the whole program when it is asked for the sandbox and cannot
// start it (no user namespaces and no setuid bubblewrap), so the shell first
// runs bubblewrap once with the namespaces a sandboxed web process needs and
// turns the sandbox on only if that worked. Otherwise the app is shown
// without it, the only way to show it at all, and the shell says so on
// standard error and in the log. Main thread only, before the first web
// view of the process exists.

#include <string>

#include <webkit2/webkit2.h>

namespace kesta::platform::gtk {

struct SandboxCheck {
  bool available = false;
  // Why the sandbox cannot start, when it cannot.
  std::string reason;
};

// Runs bubblewrap once, as WebKit would, and waits for it (a few
// milliseconds).
SandboxCheck check_web_sandbox();

// What the shell says when the pages must run unconfined.
std::string sandbox_unavailable_message(const SandboxCheck& check);

// Turns the sandbox on for `context` when `check` says it can start;
// otherwise prints the message on standard error, after "warning: ", and
// logs it as a warning.
// Nothing beyond WebKit's own set is mounted into the sandbox: the pages
// reach the shell through WebKit's own channel and the backend over the
// network process, so no file of the user is needed inside.
void apply_web_sandbox(WebKitWebContext* context, const SandboxCheck& check);

// Checks and applies the sandbox to the default web context, the one every
// web view of the shell uses, once per process; later calls do nothing.
void prepare_default_web_context();

}  // namespace kesta::platform::gtk
