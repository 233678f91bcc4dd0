/*
 * Turns the child's event stream into printed lines and one recorded end. A single task drains the
 * stream, so lines are written in the order they arrive, and the end is recorded only after the
 * output events that came before it.
 */
#include "sidecar/output_forwarder.h"

#include <memory>

#include "base/output_lines.h"
#include "base/utf8.h"

namespace kesta::sidecar {

std::string forwarded_text(std::string_view line_bytes) {
  std::string text = decode_utf8_lossy(line_bytes);
  // CRLF is tested first, or "ok\r\n" would keep its "\r". Just one terminator goes: "ok\n\n"
  // becomes "ok\n".
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n') || text.ends_with('\r')) {
    text.pop_back();
  }
  return text;
}

void forward_output(platform::ChildEvents events, const LineWriter& write_line,
                    const std::shared_ptr<BackendExit>& exit) {
  using Kind = platform::ChildEvent::Kind;
  while (auto event = events.next()) {
    // Standard error and the monitor's errors are read and dropped.
    if (event->kind == Kind::Stdout) write_line(forwarded_text(event->bytes));
    if (event->kind == Kind::Terminated && exit) exit->record(BackendEnd{event->code, event->signal});
  }
}

void start_output_forwarder(TaskRuntime& runtime, platform::ChildEvents events,
                            std::shared_ptr<BackendExit> exit) {
  // The task owns the stream; std::function needs a copyable callable.
  auto owned = std::make_shared<platform::ChildEvents>(std::move(events));
  runtime.spawn([owned, exit = std::move(exit)] {
    // This moves the stream out of the shared holder, so the callable is good for one run only.
    forward_output(
        std::move(*owned), [](std::string_view line) { print_line(line); }, exit);
  });
}

}  // namespace kesta::sidecar
