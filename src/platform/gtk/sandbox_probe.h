#pragma once

// Whether WebKit's bubblewrap sandbox can start here.
//
// WebKit ends the whole program when it is asked for the sandbox and cannot
// start it (no user namespaces and no setuid bubblewrap), so the shell first
// runs bubblewrap once with the namespaces a sandboxed web process needs and
// has the engine turn the sandbox on only if that worked (web_sandbox.h).
// The check runs beside the window's creation and is read before the first
// web view exists. Main thread only.

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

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

// Starts the check for the default web context, the one every web view of
// the shell uses; nullptr once the context is prepared.
std::unique_ptr<SandboxProbe> start_default_context_check();

// Waits for `probe` (started now if there is none) and has `engine` apply
// its answer to the default web context, once per process; later calls do
// nothing.
void prepare_default_web_context(WebEngine& engine, std::unique_ptr<SandboxProbe> probe);

}  // namespace kesta::platform::gtk
