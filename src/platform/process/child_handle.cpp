/*
 * Gives the shell its side of a running child: ChildEvents takes queued events out, and
 * ChildHandle kills the child or pins its identifier. Both work on the ChildShared that the
 * monitor thread fills, under its mutex and woken through `changed`.
 */
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"
#include "platform/process/child_shared.h"

namespace kesta::platform {

using process_detail::ChildShared;

std::optional<ChildEvent> ChildEvents::next() {
  std::unique_lock lock(m_shared->mutex);
  // Queued events come out before the end does, even once stream_ended is set.
  m_shared->changed.wait(lock, [&] { return !m_shared->events.empty() || m_shared->stream_ended; });
  if (m_shared->events.empty()) return std::nullopt;
  ChildEvent event = std::move(m_shared->events.front());
  m_shared->events.pop_front();
  return event;
}

ChildHandle::ChildHandle(std::shared_ptr<ChildShared> shared, UniqueFd stdin_write)
    : m_shared(std::move(shared)), m_stdin(std::move(stdin_write)) {}

ChildHandle::~ChildHandle() = default;

uint32_t ChildHandle::pid() const { return static_cast<uint32_t>(m_shared->pid); }

bool ChildHandle::has_exited() const {
  std::lock_guard lock(m_shared->mutex);
  // Still false for a child that ended while pinned, until its last unpin.
  return m_shared->reaping;
}

Result<void> ChildHandle::kill(std::chrono::milliseconds confirm_timeout) {
  {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->reaped) return {};
  }
  // Through the pidfd, the signal reaches this child or nobody: after the
  // reap the call fails with ESRCH instead of hitting a reused identifier.
  if (::syscall(SYS_pidfd_send_signal, m_shared->pidfd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    return errno_error("pidfd_send_signal", errno);
  }
  std::unique_lock lock(m_shared->mutex);
  // The reap waits for the last unpin, so a kill from inside a with_pid_pinned action would use up
  // the whole timeout and fail.
  if (!m_shared->changed.wait_for(lock, confirm_timeout, [&] { return m_shared->reaped; })) {
    return Error{"the child did not end within the confirmation time after SIGKILL"};
  }
  return {};
}

bool ChildHandle::with_pid_pinned(const std::function<void(uint32_t)>& action) {
  {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->reaping) return false;
    ++m_shared->pins;
  }
  // Runs without the lock, so the monitor can record an exit meanwhile; the pin keeps the
  // identifier from being reused.
  action(pid());
  bool reap_now = false;
  {
    std::lock_guard lock(m_shared->mutex);
    --m_shared->pins;
    if (m_shared->pins == 0 && m_shared->exit_pending) {
      m_shared->exit_pending = false;
      m_shared->reaping = true;
      reap_now = true;
    }
  }
  // reap_child takes the mutex itself, so it must run after the block above has released it.
  if (reap_now) process_detail::reap_child(*m_shared);
  return true;
}

int ChildHandle::stdin_fd() const { return m_stdin.get(); }

}  // namespace kesta::platform
