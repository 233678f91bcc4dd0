#pragma once

// The bodies of the per-connection threads.

#include <atomic>
#include <chrono>
#include <memory>

#include "base/unique_fd.h"
#include "channel/channel.h"
#include "channel/outgoing_queue.h"

namespace kesta::channel {

// Queues a heartbeat line, sleeps `interval`, and repeats while `running` is
// set; ends at once when the queue has closed.
void run_heartbeat(QueueProducer producer, std::chrono::milliseconds interval,
                   std::shared_ptr<const std::atomic<bool>> running);

// Reads command lines from `fd` until the end of the stream, a read error or
// a line that is not UTF-8, and hands each command to `on_command`, one at a
// time. A last line without a line feed counts at the end of the stream, but
// is dropped after a read error.
void run_reader(UniqueFd fd, platform::AppHandle app, CommandHandler on_command);

}  // namespace kesta::channel
