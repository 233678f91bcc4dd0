#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/process/child_shared.h"

extern char** environ;

namespace kesta::platform {

namespace {

using process_detail::ChildShared;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec, so that no other child (nor this one, except through the
  // dup2 below) inherits either end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error("pipe2", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The inherited environment without the unset names, with every added name
// replaced.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& added,
                                           const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [added_name, value] : added) replaced = replaced || added_name == name;
    for (const auto& unset_name : unset) replaced = replaced || unset_name == name;
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : added) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void report_exec_failure_and_exit(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// The child's errno when its exec failed, 0 when the exec succeeded.
int read_exec_report(int report_fd) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report_fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// What the child needs between fork and exec, prepared before the fork:
// the child may only make async-signal-safe calls.
struct ChildSetup {
  int stdin_read;
  int stdout_write;
  int stderr_write;
  int exec_report_write;
  pid_t parent;
  bool own_process_group;
  // -1: none. Else it becomes descriptor 3.
  int listening_socket;
  // The digits of the LISTEN_PID entry, filled in by the child (its
  // identifier is known only after the fork); null without a socket.
  char* listen_pid_digits;
};

// Room for any pid_t in decimal, and the terminating zero.
constexpr size_t PID_DIGITS = 11;

// Writes `value` in decimal into `out` (PID_DIGITS long, zero-terminated),
// without allocating: the child calls it between fork and exec.
void write_decimal(pid_t value, char* out) {
  char reversed[PID_DIGITS];
  size_t count = 0;
  auto rest = static_cast<unsigned long>(value);
  do {
    reversed[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && count < PID_DIGITS - 1);
  for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  out[count] = '\0';
}

// Closes every descriptor from `first` on, without allocating.
void close_from(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
  rlimit limit{};
  int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<int>(limit.rlim_cur)
                 : 65536;
  for (int fd = first; fd < last; ++fd) ::close(fd);
}

// The child's side of the start, up to exec. Never returns.
[[noreturn]] void run_child(const ChildSetup& setup, const char* program, char* const argv[],
                            char* const envp[]) {
  // The child starts with default signal handling and nothing blocked, even
  // though the shell may block or catch signals on the spawning thread. The
  // shell also ignores SIGPIPE, and an ignored signal would stay ignored
  // across exec: every signal gets its default back.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // The backend must never outlive the shell: when the shell dies by any
  // cause, SIGKILL included, the kernel sends the child SIGTERM at once. The
  // signal follows the thread that forked, so the spawning thread must live
  // as long as the shell (the main thread does). A shell that died before
  // this point would never send it: end at once instead.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != setup.parent) ::raise(SIGTERM);
  if (setup.own_process_group && ::setpgid(0, 0) != 0)
    report_exec_failure_and_exit(setup.exec_report_write, errno);

  // Move every end above the standard descriptors first, so that no dup2
  // below overwrites an end that is still needed (a shell started with a
  // closed standard descriptor gets pipes among 0 to 2), and none is a dup2
  // onto itself, which would keep its close-on-exec flag.
  const bool with_socket = setup.listening_socket >= 0;
  const int sources[] = {setup.stdin_read, setup.stdout_write, setup.stderr_write, setup.exec_report_write,
                         setup.listening_socket};
  const int count = with_socket ? 5 : 4;
  int moved[5] = {-1, -1, -1, -1, -1};
  for (int i = 0; i < count; ++i) {
    moved[i] = ::fcntl(sources[i], F_DUPFD, 10);
    if (moved[i] < 0) report_exec_failure_and_exit(setup.exec_report_write, errno);
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(moved[target], target) < 0) report_exec_failure_and_exit(moved[3], errno);
  }
  // The listening socket is descriptor 3, the one place a receiver looks
  // for it; dup2 leaves the copy without close-on-exec, so it survives the
  // exec, and it alone does.
  if (with_socket) {
    if (::dup2(moved[4], 3) < 0) report_exec_failure_and_exit(moved[3], errno);
    write_decimal(::getpid(), setup.listen_pid_digits);
  }
  // Descriptors that a library opened without close-on-exec stay out too;
  // the report pipe moves just below the range that is closed.
  const int report = with_socket ? 4 : 3;
  if (::dup3(moved[3], report, O_CLOEXEC) < 0) report_exec_failure_and_exit(moved[3], errno);
  close_from(report + 1);
  ::execve(program, argv, envp);
  report_exec_failure_and_exit(report, errno);
}

// Kills and reaps a child that never got a monitor.
void abandon_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Command& Command::arg(std::string value) {
  m_args.push_back(std::move(value));
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  m_envs.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::unset_env(std::string name) {
  m_unset.push_back(std::move(name));
  return *this;
}

Command& Command::own_process_group() {
  m_own_process_group = true;
  return *this;
}

Command& Command::listening_socket(int fd) {
  m_listening_socket = fd;
  return *this;
}

Result<StartedProcess> Command::start() const {
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  std::string program = m_program.string();
  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  for (const auto& a : m_args) argv_strings.push_back(a);
  const bool with_socket = m_listening_socket >= 0;
  auto added = m_envs;
  auto unset = m_unset;
  if (with_socket) {
    // Names the shell inherited would describe sockets that are not there.
    unset.emplace_back("LISTEN_FDNAMES");
    added.emplace_back("LISTEN_FDS", "1");
    // The child writes its identifier over these zeros.
    added.emplace_back("LISTEN_PID", std::string(PID_DIGITS - 1, '0'));
  }
  std::vector<std::string> env_strings = build_environment(added, unset);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);
  char* listen_pid_digits = with_socket ? env_strings.back().data() + std::strlen("LISTEN_PID=") : nullptr;

  // The child reports a failed exec through this pipe; a successful exec
  // closes it, which the parent reads as an empty answer.
  auto exec_report = make_pipe();
  if (!exec_report) return exec_report.error();

  const ChildSetup setup{in->read.get(), out->write.get(),    err->write.get(),   exec_report->write.get(),
                         ::getpid(),     m_own_process_group, m_listening_socket, listen_pid_digits};
  pid_t pid = ::fork();
  if (pid < 0) return errno_error("fork", errno);
  if (pid == 0) run_child(setup, program.c_str(), argv.data(), envp.data());

  exec_report->write.reset();
  if (int exec_errno = read_exec_report(exec_report->read.get()); exec_errno != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return errno_error(program, exec_errno);
  }
  // The child-side ends belong to the child now.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  // Nobody else reaps this child, so the identifier still names it here.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int e = errno;
    abandon_child(pid);
    return errno_error("pidfd_open", e);
  }
  return StartedProcess{pid, UniqueFd(pidfd), std::move(in->write), std::move(out->read),
                        std::move(err->read)};
}

Result<SpawnedChild> Command::spawn() const {
  auto started = start();
  if (!started) return started.error();
  auto shared = std::make_shared<ChildShared>();
  shared->pid = started->pid;
  shared->pidfd = std::move(started->pidfd);
  const pid_t pid = started->pid;

  try {
    std::thread([shared, stdout_read = std::move(started->stdout_read),
                 stderr_read = std::move(started->stderr_read)]() mutable {
      process_detail::monitor_child(*shared, std::move(stdout_read), std::move(stderr_read));
    }).detach();
  } catch (const std::system_error& e) {
    abandon_child(pid);
    return Error{std::string("cannot start the child's monitor thread: ") + e.what()};
  }
  return SpawnedChild{ChildEvents(shared), ChildHandle(shared, std::move(started->stdin_write))};
}

}  // namespace kesta::platform
