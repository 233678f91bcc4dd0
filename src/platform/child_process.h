#pragma once

// The child-process facility: starts an executable that lies beside the
// shell's own executable, with arguments, added environment entries and three
// pipes, and reports its output lines and its end as a stream of events.
//
// Every started child gets one monitor thread (detached) that reads both
// output pipes, splits them into lines and reaps the child as soon as it ends,
// so that the process never lingers as a zombie. The child is addressed
// through a pidfd, so a kill through the handle can never reach another
// process that happens to reuse the identifier later.
//
// A child never outlives the shell: it is started with the parent-death
// signal SIGTERM, which the kernel sends when the thread that started it
// ends, and with it when the shell dies by SIGKILL or a crash. Start
// children from a thread that lives as long as the shell (the main thread).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/facility.h"

namespace kesta::platform {

// The name the facility is registered under.
inline constexpr std::string_view CHILD_PROCESS_FACILITY_NAME = "shell";

// How long kill() waits for the monitor to confirm that the child is reaped.
inline constexpr std::chrono::milliseconds KILL_CONFIRM_TIMEOUT{2000};

struct ChildEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Error;
  // One line of output, with its line feed when it had one (the last line
  // before the pipe closed may lack it); the text of an error.
  std::string bytes;
  // Terminated only: the exit code, or the signal that ended the child.
  std::optional<int> code;
  std::optional<int> signal;
};

namespace process_detail {
struct ChildShared;
}

// The receiving end of a child's event stream. Move-only; one consumer.
class ChildEvents {
 public:
  explicit ChildEvents(std::shared_ptr<process_detail::ChildShared> shared) : m_shared(std::move(shared)) {}

  // Blocks until the next event. Empty once the child has terminated and both
  // output pipes are closed, and every event before that has been taken.
  std::optional<ChildEvent> next();

 private:
  std::shared_ptr<process_detail::ChildShared> m_shared;
};

// The facility's handle of a running child: it yields the identifier, can
// kill the child, and owns the write end of the child's standard input,
// which stays open (and is never written) while the handle lives. Releasing
// the handle closes that pipe but does not stop the child. Any thread.
class ChildHandle {
 public:
  ChildHandle(std::shared_ptr<process_detail::ChildShared> shared, UniqueFd stdin_write);
  ChildHandle(ChildHandle&&) noexcept = default;
  ChildHandle& operator=(ChildHandle&&) noexcept = default;
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;
  ~ChildHandle();

  uint32_t pid() const;

  // True once the child has been reaped; its identifier may then belong to
  // another process.
  bool has_exited() const;

  // Sends SIGKILL through the pidfd and waits up to `confirm_timeout` until
  // the child is reaped. Succeeds at once for a child that is already gone.
  Result<void> kill(std::chrono::milliseconds confirm_timeout = KILL_CONFIRM_TIMEOUT);

  // Runs `action` with the child's identifier while keeping the child from
  // being reaped, so that the identifier cannot be reused meanwhile (for a
  // signal sent by another program). Returns false without running `action`
  // when the child has already been reaped. A child that ends during the
  // action is reaped right after it.
  bool with_pid_pinned(const std::function<void(uint32_t pid)>& action);

  // The write end of the child's standard input, or -1 once released.
  int stdin_fd() const;

 private:
  std::shared_ptr<process_detail::ChildShared> m_shared;
  UniqueFd m_stdin;
};

struct SpawnedChild {
  ChildEvents events;
  ChildHandle child;
};

// A started child without a monitor: whoever holds it reads the pipes and
// reaps the child (through `pidfd`, which refers to this very child).
struct StartedProcess {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// What to start: a program path, its arguments and the entries added to the
// inherited environment (each replaces an inherited entry of the same name).
class Command {
 public:
  explicit Command(std::filesystem::path program) : m_program(std::move(program)) {}
  Command& arg(std::string value);
  Command& env(std::string name, std::string value);
  // Leaves the inherited entry `name` out; one added with env() still goes
  // in.
  Command& unset_env(std::string name);
  // Makes the child the leader of a process group of its own, so that it
  // and whatever it starts can be signalled together (kill(-pid, ...)).
  Command& own_process_group();
  // Hands `fd`, a listening socket that stays the caller's, to the child as
  // its descriptor 3, with LISTEN_FDS=1 and LISTEN_PID set to the child's
  // own identifier (so that a process the child starts in turn, with a
  // different identifier, knows the socket is not its own). Inherited
  // LISTEN_* entries are replaced. No other descriptor goes with it.
  Command& listening_socket(int fd);

  const std::filesystem::path& program() const { return m_program; }
  const std::vector<std::string>& args() const { return m_args; }
  const std::vector<std::pair<std::string, std::string>>& envs() const { return m_envs; }

  // Starts the program with three pipes, default signal handling and the
  // parent-death signal SIGTERM; every other descriptor of the shell stays
  // out of the child. Call it from a thread that lives as long as the shell.
  Result<SpawnedChild> spawn() const;

  // Starts it the same way, without the monitor thread: the caller reads
  // and reaps. Same thread rule as spawn().
  Result<StartedProcess> start() const;

 private:
  std::filesystem::path m_program;
  std::vector<std::string> m_args;
  std::vector<std::pair<std::string, std::string>> m_envs;
  std::vector<std::string> m_unset;
  bool m_own_process_group = false;
  // Borrowed: the caller keeps it open until start() returns.
  int m_listening_socket = -1;
};

// The directory that holds the running program, from /proc/self/exe.
Result<std::filesystem::path> own_executable_dir();

class ChildProcessFacility final : public Facility {
 public:
  // Executables are looked up beside the running program.
  ChildProcessFacility() = default;
  // Executables are looked up in `dir` instead (tests).
  explicit ChildProcessFacility(std::filesystem::path dir) : m_dir_override(std::move(dir)) {}

  Result<void> start(App&) override { return {}; }

  // A command for the packaged executable `name` beside the shell's own
  // executable. Fails when that location cannot be determined; whether the
  // file exists is found out by spawn().
  Result<Command> sidecar(std::string_view name) const;

 private:
  std::optional<std::filesystem::path> m_dir_override;
};

}  // namespace kesta::platform
