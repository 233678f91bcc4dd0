#pragma once

// Cuts a byte stream into lines. A line ends at a line feed; the line feed
// and one carriage return directly before it are not part of the line. Lines
// have no maximum length. Used by one thread at a time.

#include <string>
#include <string_view>

namespace kesta::channel {

class LineSplitter {
 public:
  // Hands every line completed by `chunk` to `on_line(std::string_view)`,
  // which returns false to stop. Returns false when `on_line` stopped; the
  // splitter must not be fed again then.
  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& on_line) {
    while (true) {
      size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        m_pending.append(chunk);
        return true;
      }
      std::string_view line;
      if (m_pending.empty()) {
        line = chunk.substr(0, end);
      } else {
        m_pending.append(chunk.substr(0, end));
        line = m_pending;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      bool go_on = on_line(line);
      drop_pending();
      chunk.remove_prefix(end + 1);
      if (!go_on) return false;
    }
  }

  // At the end of the stream: hands over the last line if it had no line
  // feed. Returns what `on_line` returned, or true when there was none.
  template <class OnLine>
  bool finish(OnLine&& on_line) {
    if (m_pending.empty()) return true;
    bool go_on = on_line(std::string_view(m_pending));
    drop_pending();
    return go_on;
  }

  // Bytes of the line that has begun but not ended yet.
  size_t pending_size() const { return m_pending.size(); }

 private:
  void drop_pending();

  std::string m_pending;
};

}  // namespace kesta::channel
