#include "state/app_state.h"

namespace kesta::state {

SidecarProcess& SidecarProcess::operator=(SidecarProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid = other.pid;
    child = std::exchange(other.child, std::nullopt);
    until_stopped = std::move(other.until_stopped);
  }
  return *this;
}

void SidecarProcess::release() noexcept {
  if (!child) return;
  // An error of the kill is ignored: the record goes either way.
  (void)child->kill();
  child.reset();
  until_stopped.reset();
}

void AppState::store(SidecarProcess record) {
  std::optional<SidecarProcess> previous;
  {
    auto guard = lock();
    if (guard.broken()) {
      // Let the handle go without the kill that releasing the record would do.
      record.child.reset();
      return;
    }
    previous = std::exchange(guard.sidecar(), std::move(record));
  }
  // `previous` is released here, after the lock; its child is killed then.
}

}  // namespace kesta::state
