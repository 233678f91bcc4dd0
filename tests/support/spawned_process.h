#pragma once

// A helper process for a test, in a process group of its own: the group is
// killed and the process reaped when the handle goes, so that nothing it
// started outlives the test. Also a small listener for tests of who holds
// a port.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kesta::test {

class SpawnedProcess {
 public:
  explicit SpawnedProcess(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&m_pid, pointers[0], nullptr, &attributes, pointers.data(), environ) != 0) m_pid = -1;
    ::posix_spawnattr_destroy(&attributes);
  }
  ~SpawnedProcess() { kill(); }
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  pid_t pid() const { return m_pid; }

  // Kills the group and reaps the process; nothing when it is gone already.
  void kill() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// Listens on 127.0.0.1:`port` as soon as the port is free, until killed.
inline std::vector<std::string> python_listener(uint16_t port) {
  return {"/usr/bin/python3", "-c",
          "import socket, sys, time\n"
          "while True:\n"
          "    s = socket.socket()\n"
          "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
          "    try:\n"
          "        s.bind(('127.0.0.1', int(sys.argv[1])))\n"
          "        break\n"
          "    except OSError:\n"
          "        s.close()\n"
          "        time.sleep(0.02)\n"
          "s.listen(8)\n"
          "time.sleep(600)\n",
          std::to_string(port)};
}

}  // namespace kesta::test
