#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// Owns the spawn attribute and file-action objects for one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    m_attr_ok = posix_spawnattr_init(&m_attr) == 0;
    m_actions_ok = posix_spawn_file_actions_init(&m_actions) == 0;
  }
  ~SpawnSetup() {
    if (m_attr_ok) posix_spawnattr_destroy(&m_attr);
    if (m_actions_ok) posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return m_attr_ok && m_actions_ok; }
  posix_spawnattr_t* attr() { return &m_attr; }
  posix_spawn_file_actions_t* actions() { return &m_actions; }

 private:
  posix_spawnattr_t m_attr;
  posix_spawn_file_actions_t m_actions;
  bool m_attr_ok = false;
  bool m_actions_ok = false;
};

// The inherited environment with every added name replaced.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [added_name, value] : added) replaced = replaced || added_name == name;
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

Result<SpawnedChild> Command::spawn() const {
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  SpawnSetup setup;
  if (!setup.ok()) return Error{"cannot prepare the process start"};
  auto* actions = setup.actions();
  posix_spawn_file_actions_adddup2(actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions, err->write.get(), STDERR_FILENO);
  // Descriptors that a library opened without close-on-exec stay out too.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);

  // The child starts with default signal handling and nothing blocked, even
  // though the shell may block or catch signals on the spawning thread. The
  // shell also ignores SIGPIPE, and an ignored signal would stay ignored
  // across exec: the full set gives the backend its default SIGPIPE back.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(setup.attr(), &all);
  posix_spawnattr_setsigmask(setup.attr(), &none);
  posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = m_program.string();
  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  for (const auto& a : m_args) argv_strings.push_back(a);
  std::vector<std::string> env_strings = build_environment(m_envs);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);

  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, program.c_str(), actions, setup.attr(), argv.data(), envp.data()); rc != 0) {
    return errno_error(program, rc);
  }
  // The child-side ends belong to the child now.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  auto shared = std::make_shared<ChildShared>();
  shared->pid = pid;
  // Nobody else reaps this child, so the identifier still names it here.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int e = errno;
    abandon_child(pid);
    return errno_error("pidfd_open", e);
  }
  shared->pidfd = UniqueFd(pidfd);

  try {
    std::thread(
        [shared, stdout_read = std::move(out->read), stderr_read = std::move(err->read)]() mutable {
          process_detail::monitor_child(*shared, std::move(stdout_read), std::move(stderr_read));
        })
        .detach();
  } catch (const std::system_error& e) {
    abandon_child(pid);
    return Error{std::string("cannot start the child's monitor thread: ") + e.what()};
  }
  return SpawnedChild{ChildEvents(shared), ChildHandle(shared, std::move(in->write))};
}

}  // namespace kesta::platform
