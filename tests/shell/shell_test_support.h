#pragma once

// Small helpers for the single-instance and logging tests: a private folder
// that is removed afterwards, a capture of a file descriptor (standard error)
// into a file, and whole-file reads.

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/text_files.h"

namespace kesta::test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kesta-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Sends everything written to `fd` into a file until release or destruction.
class FdCapture {
 public:
  FdCapture(int fd, std::string file) : m_fd(fd), m_file(std::move(file)) {
    m_saved = ::dup(fd);
    int target = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(target, fd);
    ::close(target);
  }
  ~FdCapture() { release(); }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  // Restores the descriptor and returns what was written.
  std::string release() {
    if (m_saved >= 0) {
      ::dup2(m_saved, m_fd);
      ::close(m_saved);
      m_saved = -1;
    }
    return read_file(m_file);
  }

 private:
  int m_fd;
  std::string m_file;
  int m_saved = -1;
};

}  // namespace kesta::test
