#include "channel/channel_threads.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/utf8.h"
#include "channel/command_reader.h"
#include "channel/json_lines.h"
#include "channel/line_splitter.h"

namespace kesta::channel {

namespace {
constexpr size_t READ_BUFFER_SIZE = 8 * 1024;
}  // namespace

void run_heartbeat(QueueProducer producer, std::chrono::milliseconds interval,
                   std::shared_ptr<const std::atomic<bool>> running) {
  while (running->load(std::memory_order_relaxed)) {
    if (producer.put(std::string(HEARTBEAT_LINE)) == PutResult::Closed) return;
    // sleep_for resumes after a signal for the time that is left.
    std::this_thread::sleep_for(interval);
  }
}

void run_reader(UniqueFd fd, platform::AppHandle app, CommandHandler on_command) {
  auto deliver = [&](std::string_view line) {
    // Bytes that are not UTF-8 end the reading side of the connection.
    if (!is_valid_utf8(line)) return false;
    auto command = read_command(line);
    if (!command) return true;
    try {
      on_command(*app, command->name, command->payload);
    } catch (...) {
      // A command never stops the reader.
    }
    return true;
  };

  LineSplitter splitter;
  char buffer[READ_BUFFER_SIZE];
  while (true) {
    ssize_t count = ::read(fd.get(), buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    // After a read error (a reset connection, say) the unfinished line is
    // only the front of what the backend sent: it must never run as a command.
    if (count < 0) return;
    if (count == 0) break;
    if (!splitter.feed(std::string_view(buffer, static_cast<size_t>(count)), deliver)) return;
  }
  // Only a stream that ended cleanly makes its unterminated last line whole.
  splitter.finish(deliver);
}

}  // namespace kesta::channel
