/*
 * Starts `kill` as a child process with its three standard streams on /dev/null, blocks until it
 * ends and reduces the result to two flags.
 */
#include "shell/kill_utility.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"

extern char** environ;

namespace kesta::shell {

KillUtilityOutcome run_kill_utility(std::string_view option, uint32_t pid) {
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return {};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return {};
  // Empty input, and whatever it says goes nowhere.
  posix_spawn_file_actions_adddup2(&actions, null_fd.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd.get(), STDERR_FILENO);
  // File actions run in the order they were added, so the child closes descriptors 3 and up only
  // after the duplications have used null_fd.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::string program = "kill";
  std::string option_text(option);
  std::string pid_text = std::to_string(pid);
  char* argv[] = {program.data(), option_text.data(), pid_text.data(), nullptr};
  pid_t child = -1;
  int rc = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};

  int status = 0;
  // A signal can interrupt the wait, so EINTR waits again; another error leaves the exit status
  // unknown and counts as a failure.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {true, false};
  }
  return {true, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace kesta::shell
