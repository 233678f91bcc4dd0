#pragma once

// Sends standard output into a temporary file for as long as it lives, so
// that a test can read the lines the shell prints with one write() each.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kesta::testing_support {

class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    char path[] = "/tmp/kesta-stdout-XXXXXX";
    m_file = ::mkstemp(path);
    ::unlink(path);
    ::dup2(m_file, STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything printed so far, split into lines; restores standard output.
  std::vector<std::string> lines() {
    restore();
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    ::lseek(m_file, 0, SEEK_SET);
    while ((count = ::read(m_file, buffer, sizeof(buffer))) > 0)
      text.append(buffer, static_cast<size_t>(count));
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      result.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) result.push_back(text.substr(start) + "<no line feed>");
    return result;
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }

  int m_saved = -1;
  int m_file = -1;
};

}  // namespace kesta::testing_support
