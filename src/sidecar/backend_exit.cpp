/*
 * Holds the first reported end of the backend behind one mutex, shared by the recording thread and
 * those that ask or wait, and words it for printing.
 */
#include "sidecar/backend_exit.h"

#include <string.h>

namespace kesta::sidecar {

std::string backend_end_line(const BackendEnd& end) {
  std::string line = "error: the Elixir sidecar ";
  if (end.signal) {
    line += "was ended by signal " + std::to_string(*end.signal);
    // sigabbrev_np returns null for a number it has no name for; the line then gives the number
    // alone.
    if (const char* name = ::sigabbrev_np(*end.signal)) line += std::string(" (SIG") + name + ")";
  } else if (end.code) {
    line += "exited with status " + std::to_string(*end.code);
  } else {
    line += "ended";
  }
  return line + " before it listened";
}

void BackendExit::record(BackendEnd end) {
  {
    std::lock_guard lock(m_mutex);
    if (m_end) return;
    m_end = end;
  }
  m_changed.notify_all();
}

std::optional<BackendEnd> BackendExit::ended() const {
  std::lock_guard lock(m_mutex);
  return m_end;
}

std::optional<BackendEnd> BackendExit::wait_for(std::chrono::milliseconds pause) const {
  std::unique_lock lock(m_mutex);
  // The predicate is tested before sleeping, so an end recorded earlier returns at once, and a
  // spurious wakeup goes back to waiting.
  m_changed.wait_for(lock, pause, [this] { return m_end.has_value(); });
  return m_end;
}

}  // namespace kesta::sidecar
