#pragma once

// A stand-in for the backend's side of the channel: a real Unix socket that
// listens in a private temporary folder, accepts the shell's connections and
// reads and writes lines on them.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/output_lines.h"
#include "base/unique_fd.h"
#include "channel/line_splitter.h"
#include "channel/socket_path.h"

namespace kesta::channel::testing_support {

using Millis = std::chrono::milliseconds;

// A private folder that is removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kesta-channel-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    m_path = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (!m_path.empty()) static_cast<void>(std::system(("rm -rf '" + m_path + "'").c_str()));
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string socket_path() const { return m_path + "/" + std::string(SOCKET_FILE_NAME); }

 private:
  std::string m_path;
};

inline UniqueFd listen_at(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
  if (::listen(fd.get(), 16) != 0) return UniqueFd();
  return fd;
}

inline bool wait_readable(int fd, Millis timeout) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

// One accepted connection, read line by line.
class BackendConnection {
 public:
  explicit BackendConnection(UniqueFd fd) : m_fd(std::move(fd)) {}

  // The next line, or nothing when none came within `timeout` or the stream
  // ended.
  std::optional<std::string> read_line(Millis timeout = Millis(2000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_lines.empty()) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_readable(m_fd.get(), left)) return std::nullopt;
      char buffer[65536];
      ssize_t count = ::read(m_fd.get(), buffer, sizeof(buffer));
      if (count <= 0) return std::nullopt;
      m_splitter.feed(std::string_view(buffer, static_cast<size_t>(count)), [this](std::string_view line) {
        m_lines.emplace_back(line);
        return true;
      });
    }
    std::string line = std::move(m_lines.front());
    m_lines.erase(m_lines.begin());
    return line;
  }

  // The next line that is not a heartbeat.
  std::optional<std::string> read_event(Millis timeout = Millis(2000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = read_line(left);
      if (!line || *line != R"({"type":"heartbeat"})") return line;
    }
  }

  bool write(std::string_view bytes) { return write_all(m_fd.get(), bytes); }
  void close() { m_fd.reset(); }
  int fd() const { return m_fd.get(); }

 private:
  UniqueFd m_fd;
  LineSplitter m_splitter;
  std::vector<std::string> m_lines;
};

// Listens at a path until stopped.
class TestBackend {
 public:
  explicit TestBackend(std::string path) : m_path(std::move(path)), m_listener(listen_at(m_path)) {}
  ~TestBackend() { stop(); }
  TestBackend(const TestBackend&) = delete;
  TestBackend& operator=(const TestBackend&) = delete;

  bool listening() const { return m_listener.valid(); }

  std::optional<BackendConnection> accept(Millis timeout = Millis(3000)) {
    if (!m_listener || !wait_readable(m_listener.get(), timeout)) return std::nullopt;
    UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) return std::nullopt;
    return BackendConnection(std::move(fd));
  }

  // The backend goes away: nothing listens at the path any more.
  void stop() {
    if (!m_listener) return;
    m_listener.reset();
    ::unlink(m_path.c_str());
  }

 private:
  std::string m_path;
  UniqueFd m_listener;
};

}  // namespace kesta::channel::testing_support
