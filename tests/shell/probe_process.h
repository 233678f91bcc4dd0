#pragma once

// A child process started from a test with its standard output and error
// captured, to watch launches of a real program.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace kesta::test {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (argv[0] first) in `directory` with
  // `environment` added.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& directory, const std::vector<std::string>& environment) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry; ++entry) env_strings.emplace_back(*entry);
    for (const auto& entry : environment) env_strings.push_back(entry);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~ChildProcess() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }

  // The exit status, once the process has ended within `timeout`; a signal
  // shows as 128 + its number.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
      int status = 0;
      pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      ::usleep(5000);
    }
    return m_status;
  }

  void kill(int signal) {
    if (m_pid > 0 && !m_status) ::kill(m_pid, signal);
  }

  // Reads standard output until it holds `text` or the timeout passes.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(m_out, m_stdout, text, timeout);
  }
  bool wait_for_error(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(m_err, m_stderr, text, timeout);
  }

  // Everything read so far plus whatever can be read without waiting.
  const std::string& out() {
    drain(m_out, m_stdout, std::chrono::milliseconds(0));
    return m_stdout;
  }
  const std::string& err() {
    drain(m_err, m_stderr, std::chrono::milliseconds(0));
    return m_stderr;
  }

 private:
  static bool drain(int fd, std::string& into, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  static bool wait_for(int fd, std::string& into, const std::string& text,
                       std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (into.find(text) == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!drain(fd, into, left)) {
        // End of file: nothing more will come.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) && !(entry.revents & POLLIN)) return false;
      }
    }
    return true;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  std::string m_stdout;
  std::string m_stderr;
  std::optional<int> m_status;
};

}  // namespace kesta::test
