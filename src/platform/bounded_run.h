#pragma once

// Running a program to its end within bounds of time and output, without
// blocking the thread that starts it: what a page's "run a program" asks.
//
// The child is started on the calling thread (its parent-death signal
// follows that thread, so start runs from the main thread) as the leader of
// a process group of its own, with its standard input at end of file. A
// thread of the run's own reads both outputs, keeps the first
// `output_bytes` of each and drops the rest, and waits for the end. Past the
// time bound the whole group gets SIGTERM, then SIGKILL after the grace
// period. Once the child itself has ended, what it left running in its
// group gets a short while to close the pipes and is then killed: the run
// never leaves processes behind.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/child_process.h"

namespace kesta::platform {

struct RunLimits {
  // From the start until the group gets SIGTERM.
  std::chrono::milliseconds time{15000};
  // How much of standard output, and as much of standard error, is kept.
  size_t output_bytes = 1024 * 1024;
  // From SIGTERM to SIGKILL, and from SIGKILL to giving up on pipes that
  // something outside the group still holds open.
  std::chrono::milliseconds stop_grace{2000};
  // After the child's own end, how long what it left in its group may keep
  // writing before it is killed.
  std::chrono::milliseconds drain_after_exit{250};
};

struct RunOutcome {
  // The exit status, or the signal that ended the child; both empty when
  // its end could not be learnt.
  std::optional<int> code;
  std::optional<int> signal;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  // The time bound was reached and the group was stopped.
  bool timed_out = false;
};

// One running program. Destroying it kills the group at once, waits for the
// thread, and `done` is then never called.
class BoundedRun {
 public:
  // Starts `command` (made the leader of its own group here). `done` is
  // called once, on the run's own thread, with the outcome.
  static Result<std::unique_ptr<BoundedRun>> start(Command command, RunLimits limits,
                                                   std::function<void(RunOutcome)> done);

  struct State;

 private:
  // Only start() makes one.
  struct Key {
    explicit Key() = default;
  };

 public:
  BoundedRun(Key, std::shared_ptr<State> state);
  BoundedRun(const BoundedRun&) = delete;
  BoundedRun& operator=(const BoundedRun&) = delete;
  ~BoundedRun();

 private:
  std::shared_ptr<State> m_state;
  // Reads and waits; joined on destruction.
  std::thread m_thread;
};

}  // namespace kesta::platform
