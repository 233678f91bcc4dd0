#include "platform/bounded_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kesta::platform {

using std::chrono::steady_clock;

struct BoundedRun::State {
  StartedProcess process;
  // Written by the owner to end the run at once.
  UniqueFd wake;
  RunLimits limits;
  std::function<void(RunOutcome)> done;
};

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

// The group's leader stays unreaped until the end, so its identifier, which
// names the group, cannot pass to another process meanwhile.
void signal_group(const StartedProcess& process, int signal_number) {
  if (::kill(-process.pid, signal_number) == 0) return;
  // Not a group leader after all: the child alone.
  ::syscall(SYS_pidfd_send_signal, process.pidfd.get(), signal_number, nullptr, 0);
}

void reap(const StartedProcess& process, RunOutcome& outcome) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process.pidfd.get()), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return;
  if (info.si_code == CLD_EXITED) {
    outcome.code = info.si_status;
  } else {
    outcome.signal = info.si_status;
  }
}

// Reads what the pipe has into `kept`, up to `limit` bytes; the rest is
// read and dropped, so that the child never blocks on a full pipe. Closes
// the pipe at its end.
void read_some(UniqueFd& fd, std::string& kept, bool& truncated, size_t limit) {
  std::array<char, READ_CHUNK> buffer;
  ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    fd.reset();
    return;
  }
  const size_t room = limit - std::min(limit, kept.size());
  const size_t taken = std::min(room, static_cast<size_t>(n));
  kept.append(buffer.data(), taken);
  if (taken < static_cast<size_t>(n)) truncated = true;
}

enum class Phase {
  // Within the time bound.
  running,
  // The child has ended; the rest of its group may still write a little.
  draining,
  // Past the time bound: the group has had SIGTERM.
  terminating,
  // The group has had SIGKILL.
  killing,
};

// Runs on the run's own thread until the end; false when the owner ended
// the run first.
bool run_to_end(BoundedRun::State& state, RunOutcome& outcome) {
  StartedProcess& process = state.process;
  const RunLimits& limits = state.limits;
  auto deadline = steady_clock::now() + limits.time;
  Phase phase = Phase::running;
  bool exited = false;
  while (true) {
    const bool pipes_open = process.stdout_read.valid() || process.stderr_read.valid();
    if (exited && !pipes_open) return true;
    const auto now = steady_clock::now();
    if (now >= deadline) {
      if (phase == Phase::killing) return true;  // Pipes held outside the group: stop waiting.
      if (phase == Phase::running) {
        outcome.timed_out = true;
        signal_group(process, SIGTERM);
        phase = Phase::terminating;
      } else {
        signal_group(process, SIGKILL);
        phase = Phase::killing;
      }
      deadline = now + limits.stop_grace;
      continue;
    }

    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    fds[count++] = {state.wake.get(), POLLIN, 0};
    const nfds_t first_pipe = count;
    fds[count++] = {process.stdout_read.get(), POLLIN, 0};  // a negative fd is skipped
    fds[count++] = {process.stderr_read.get(), POLLIN, 0};
    const nfds_t pidfd_slot = count;
    fds[count++] = {exited ? -1 : process.pidfd.get(), POLLIN, 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int timeout = static_cast<int>(std::min<int64_t>(wait.count(), INT32_MAX));
    if (::poll(fds.data(), count, timeout) < 0) {
      if (errno == EINTR) continue;
      // poll cannot fail on valid descriptors; stop rather than spin.
      signal_group(process, SIGKILL);
      return true;
    }
    if (fds[0].revents != 0) return false;
    if (fds[first_pipe].revents != 0) {
      read_some(process.stdout_read, outcome.stdout_bytes, outcome.stdout_truncated, limits.output_bytes);
    }
    if (fds[first_pipe + 1].revents != 0) {
      read_some(process.stderr_read, outcome.stderr_bytes, outcome.stderr_truncated, limits.output_bytes);
    }
    if (fds[pidfd_slot].revents != 0) {
      exited = true;
      if (phase == Phase::running) {
        phase = Phase::draining;
        deadline = std::min(deadline, steady_clock::now() + limits.drain_after_exit);
      }
    }
  }
}

}  // namespace

Result<std::unique_ptr<BoundedRun>> BoundedRun::start(Command command, RunLimits limits,
                                                      std::function<void(RunOutcome)> done) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return errno_error("eventfd", errno);
  command.own_process_group();
  auto started = command.start();
  if (!started) return started.error();
  auto state = std::make_shared<State>();
  state->process = std::move(*started);
  // Nothing is ever written: the child reads end of file at once.
  state->process.stdin_write.reset();
  state->wake = std::move(wake);
  state->limits = limits;
  state->done = std::move(done);

  auto run = std::make_unique<BoundedRun>(Key{}, state);
  try {
    run->m_thread = std::thread([state] {
      RunOutcome outcome;
      const bool finished = run_to_end(*state, outcome);
      // Whatever is left of the group goes; the leader, still unreaped,
      // keeps the group's identifier from being reused until here.
      signal_group(state->process, SIGKILL);
      reap(state->process, outcome);
      if (finished && state->done) state->done(std::move(outcome));
    });
  } catch (const std::system_error& e) {
    signal_group(state->process, SIGKILL);
    RunOutcome ignored;
    reap(state->process, ignored);
    return Error{std::string("cannot start the thread that waits for the program: ") + e.what()};
  }
  return run;
}

BoundedRun::BoundedRun(Key, std::shared_ptr<State> state) : m_state(std::move(state)) {}

BoundedRun::~BoundedRun() {
  const uint64_t one = 1;
  ssize_t ignored = ::write(m_state->wake.get(), &one, sizeof one);
  (void)ignored;
  if (!m_thread.joinable()) return;
  // The run's own thread can be the last owner of what owns the run (it
  // holds the application while it hands the outcome over): it cannot wait
  // for itself, and touches nothing of this object after `done`.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

}  // namespace kesta::platform
