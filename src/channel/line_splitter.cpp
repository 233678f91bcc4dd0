#include "channel/line_splitter.h"

namespace kesta::channel {

namespace {
// A buffer that once held a very long line is given back rather than kept
// for the rest of the connection.
constexpr size_t KEPT_CAPACITY = 64 * 1024;
}  // namespace

void LineSplitter::drop_pending() {
  if (m_pending.capacity() > KEPT_CAPACITY) {
    std::string().swap(m_pending);
  } else {
    m_pending.clear();
  }
}

}  // namespace kesta::channel
