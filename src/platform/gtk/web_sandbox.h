#pragma once

// WebKit's bubblewrap sandbox for the web processes.
//
// WebKit ends the whole program when it is asked for the sandbox and cannot
// start it (no user namespaces and no setuid bubblewrap), so the shell first
// runs bubblewrap once with the namespaces a sandboxed web process needs and
// turns the sandbox on only if that worked. Otherwise the app is shown
// without it, the only way to show it at all, and the shell says so on
// standard error and in the log. The check runs beside the window's
// creation and is read before the first web view exists. Main thread only.

#include <sys/types.h>

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "base/unique_fd.h"

namespace kesta::platform::gtk {

struct SandboxCheck {
  bool available = false;
  // Why the sandbox cannot start, when it cannot.
  std::string reason;
};

// One run of bubblewrap, as WebKit would run it, under way. Releasing it
// before finish() waits for the run, which takes milliseconds.
class SandboxProbe {
  struct Key {};

 public:
  static std::unique_ptr<SandboxProbe> start();
  SandboxProbe(Key, pid_t pid, UniqueFd standard_error);
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // Waits for the run and says what it showed; once.
  SandboxCheck finish();

  // A check that could not even start bubblewrap.
  static SandboxCheck failed_to_start(std::string reason) { return {false, std::move(reason)}; }

 private:
  pid_t m_pid;
  UniqueFd m_standard_error;
  bool m_finished = false;
};

// What the shell says when the pages must run unconfined.
std::string sandbox_unavailable_message(const SandboxCheck& check);

// Turns the sandbox on for `context` when `check` says it can start;
// otherwise prints the message on standard error, after "warning: ", and
// logs it as a warning. Nothing beyond WebKit's own set is mounted into the
// sandbox: the pages reach the shell through WebKit's own channel and the
// backend over the network process, so no file of the user is needed inside.
void apply_web_sandbox(WebKitWebContext* context, const SandboxCheck& check);

// Starts the check for the default web context, the one every web view of
// the shell uses; nullptr once the context is prepared.
std::unique_ptr<SandboxProbe> start_default_context_check();

// Waits for `probe` (started now if there is none) and applies its answer
// to the default web context, once per process; later calls do nothing.
void prepare_default_web_context(std::unique_ptr<SandboxProbe> probe);

}  // namespace kesta::platform::gtk
