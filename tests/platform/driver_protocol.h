#pragma once

// The protocol of the small driver programs that the Python tests steer: one
// JSON request per line on standard input, one JSON event per line on
// standard output, all handled on the GLib main loop.

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/output_lines.h"

namespace kesta::test {

inline void emit(const nlohmann::json& message) { kesta::print_line(message.dump()); }

// Hands each request line from standard input to `handle` on the main loop;
// a request that throws is answered with a "bad_request" event, and the end
// of the input quits `loop`.
class RequestReader {
 public:
  RequestReader(GMainLoop* loop, std::function<void(const std::string&)> handle)
      : m_loop(loop), m_handle(std::move(handle)) {
    m_watch = g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), stdin_cb, this);
  }
  ~RequestReader() {
    if (GSource* source = g_main_context_find_source_by_id(nullptr, m_watch)) g_source_destroy(source);
  }
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

 private:
  static gboolean stdin_cb(gint fd, GIOCondition /*condition*/, gpointer data) noexcept {
    auto& reader = *static_cast<RequestReader*>(data);
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      g_main_loop_quit(reader.m_loop);
      return G_SOURCE_REMOVE;
    }
    reader.m_pending.append(buffer, static_cast<size_t>(got));
    size_t newline;
    while ((newline = reader.m_pending.find('\n')) != std::string::npos) {
      std::string line = reader.m_pending.substr(0, newline);
      reader.m_pending.erase(0, newline + 1);
      try {
        reader.m_handle(line);
      } catch (const std::exception& error) {
        emit({{"event", "bad_request"}, {"message", error.what()}});
      }
    }
    return G_SOURCE_CONTINUE;
  }

  GMainLoop* m_loop;
  std::function<void(const std::string&)> m_handle;
  std::string m_pending;  // bytes of a request line not yet complete
  guint m_watch = 0;
};

}  // namespace kesta::test
