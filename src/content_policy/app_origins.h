#pragma once

// The http origins that the shell itself sent its windows to: the backend's.
// They are the app's own pages, so a page may open another window on them.
// Any thread.

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kesta::content_policy {

class AppOrigins {
 public:
  // The shell sends a window to `url`: its origin, if it is an http or https
  // one, joins the app's.
  void record_shell_destination(const std::string& url);
  std::vector<std::string> origins() const;

 private:
  mutable std::mutex m_mutex;  // guards m_origins
  std::set<std::string> m_origins;
};

}  // namespace kesta::content_policy
