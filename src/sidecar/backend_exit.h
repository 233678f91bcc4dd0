#pragma once

// How the backend ended, told by the output forwarder (which sees the
// child's end) to the readiness wait (which would otherwise go on probing a
// port that nobody will ever open). Any thread; one writer, any number of
// waiters.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kesta::sidecar {

struct BackendEnd {
  // The exit status, or the signal that ended the backend; neither when the
  // monitor could not tell.
  std::optional<int> code;
  std::optional<int> signal;
};

// The line printed after the give-up line when the backend ended before it
// listened: "error: the Elixir sidecar exited with status 1 before it
// listened", "... was ended by signal 9 (SIGKILL) ...".
std::string backend_end_line(const BackendEnd& end);

class BackendExit {
 public:
  // Records the end and wakes every waiter; a second record is ignored.
  void record(BackendEnd end);
  // The end once recorded, without waiting.
  std::optional<BackendEnd> ended() const;
  // Waits up to `pause` for the end; returns it as soon as it is recorded.
  std::optional<BackendEnd> wait_for(std::chrono::milliseconds pause) const;

 private:
  // Guards m_end; the condition tells waiters it was set.
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::optional<BackendEnd> m_end;
};

}  // namespace kesta::sidecar
