// Feeds arbitrary bytes through the reader's path: the line splitter in
// chunks of varying size, the UTF-8 check, the command reader, and for every
// command the event line that would answer it. Checks the invariants that
// the rest of the channel relies on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "channel/command_reader.h"
#include "channel/json_lines.h"
#include "channel/line_splitter.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool handle_line(std::string_view line) {
  check(line.find('\n') == std::string_view::npos);
  if (!kesta::is_valid_utf8(line)) return false;
  auto command = kesta::channel::read_command(line);
  if (!command) return true;
  check(kesta::is_valid_utf8(command->name));
  auto answer = kesta::channel::event_line(command->name, command->payload);
  check(answer.has_value());
  check(answer->find('\n') == std::string::npos);
  check(kesta::is_valid_utf8(*answer));
  check(answer->starts_with(R"({"name":)"));
  check(answer->ends_with(R"(,"type":"event"})"));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the chunk size, so that lines are cut anywhere.
  size_t chunk = 1 + data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  kesta::channel::LineSplitter splitter;
  size_t total_lines_bytes = 0;
  auto on_line = [&](std::string_view line) {
    total_lines_bytes += line.size();
    return handle_line(line);
  };
  bool go_on = true;
  for (size_t at = 0; go_on && at < bytes.size(); at += chunk)
    go_on = splitter.feed(bytes.substr(at, chunk), on_line);
  if (go_on) splitter.finish(on_line);
  check(total_lines_bytes <= bytes.size());
  return 0;
}
