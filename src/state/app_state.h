#pragma once

// The shell's one piece of shared, lock-guarded state: the record of the
// running backend, so that every way out of the application can stop it.
// The setup hook stores the record and kill_sidecar takes it out, both on the
// main thread; the lock is there because the state is reachable from every
// thread.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/child_process.h"

namespace kesta::state {

// The running backend: its identifier, the facility's handle of it and what
// must outlive it (its private channel folder). Releasing a record that still
// holds the handle kills the backend; what must outlive it goes after that.
class SidecarProcess {
 public:
  SidecarProcess(std::optional<uint32_t> process_id, std::optional<platform::ChildHandle> handle,
                 std::shared_ptr<const void> kept_until_stopped = nullptr)
      : pid(process_id), child(std::move(handle)), until_stopped(std::move(kept_until_stopped)) {}
  SidecarProcess(SidecarProcess&& other) noexcept
      : pid(other.pid),
        child(std::exchange(other.child, std::nullopt)),
        until_stopped(std::move(other.until_stopped)) {}
  SidecarProcess& operator=(SidecarProcess&& other) noexcept;
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;
  ~SidecarProcess() { release(); }

  std::optional<uint32_t> pid;
  std::optional<platform::ChildHandle> child;
  // Released only after the child: the backend uses it until it has stopped.
  std::shared_ptr<const void> until_stopped;

 private:
  // Kills a child that is still held, ignoring any error of the kill.
  void release() noexcept;
};

class AppState {
 public:
  // Exclusive access to the record. A guard that goes away while an
  // exception is unwinding through its holder marks the state broken: the
  // holder failed half-way, so nobody may trust the record any more.
  class Guard {
   public:
    explicit Guard(AppState& state)
        : m_state(state), m_lock(state.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > m_exceptions) m_state.m_broken = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool broken() const { return m_state.m_broken; }
    std::optional<SidecarProcess>& sidecar() { return m_state.m_sidecar; }

   private:
    AppState& m_state;
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions;
  };

  Guard lock() { return Guard(*this); }

  // Records the started backend, releasing (and so killing) any record
  // already stored. On a broken state the record is not stored and its handle
  // is let go without killing the backend.
  void store(SidecarProcess record);

 private:
  // Guards m_sidecar and m_broken.
  std::mutex m_mutex;
  std::optional<SidecarProcess> m_sidecar;
  bool m_broken = false;
};

}  // namespace kesta::state
