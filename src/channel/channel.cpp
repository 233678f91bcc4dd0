#include "channel/channel.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/output_lines.h"
#include "channel/channel_threads.h"
#include "channel/commands.h"
#include "channel/connection.h"
#include "channel/outgoing_queue.h"
#include "channel/sender_slot.h"
#include "channel/socket_path.h"

namespace kesta::channel {

std::atomic<bool> CHANNEL_RUNNING{true};

namespace {

constexpr std::string_view THREAD_FAILURE_PREFIX = "failed to spawn thread: ";
constexpr std::string_view CHANNEL_THREAD_FAILURE = "the sidecar channel thread cannot be created";

// Starts `body` on a detached thread. False when no thread can be created.
template <class Body>
bool spawn_detached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool is_running(const ChannelOptions& options) { return options.running->load(std::memory_order_relaxed); }

// Connection attempts until one succeeds or the flag is found clear. Failed
// attempts leave no trace and are not counted.
std::optional<UniqueFd> connect_with_retries(const ChannelOptions& options) {
  const std::string path = options.socket_path();
  while (true) {
    if (!is_running(options)) return std::nullopt;
    auto connected = connect_to_backend(path);
    if (connected) return std::move(*connected);
    // sleep_for resumes after a signal for the time that is left.
    std::this_thread::sleep_for(options.connect_retry_delay);
  }
}

// One connection, from the moment it is made until a write fails.
void serve_connection(UniqueFd socket, const platform::AppHandle& app, const ChannelOptions& options) {
  options.print(CONNECTED_LINE);

  // The channel thread keeps a producer of its own for the whole connection,
  // so the queue is never seen as abandoned while the connection lasts.
  auto queue = make_outgoing_queue();
  CHANNEL_SENDER.fill(queue.producer);

  QueueProducer heartbeat_producer = queue.producer;
  auto interval = options.heartbeat_interval;
  auto running = options.running;
  // Without a heartbeat thread the connection still carries events, and a
  // lost connection is found by the next event's write.
  spawn_detached([heartbeat_producer, interval, running]() noexcept {
    try {
      run_heartbeat(heartbeat_producer, interval, running);
    } catch (...) {
    }
  });

  // Without a duplicate, or without a thread to read it, this connection has
  // no reader: heartbeats and events still flow, commands wait for the next
  // connection.
  if (auto duplicate = duplicate_fd(socket.get())) {
    auto reader_fd = std::make_shared<UniqueFd>(std::move(*duplicate));
    auto on_command = options.on_command;
    spawn_detached([reader_fd, app, on_command]() noexcept {
      try {
        run_reader(std::move(*reader_fd), app, on_command);
      } catch (...) {
      }
    });
  }

  while (true) {
    auto lines = queue.consumer.wait_and_take();
    if (!write_lines(socket.get(), lines)) break;
  }

  CHANNEL_SENDER.empty();
  if (is_running(options)) options.print(LOST_LINE);
  // Close the descriptor first; then, as this scope ends, the consumer end
  // goes (closing the queue, discarding what is left in it, failing every
  // later put) and last the thread's own producer.
  socket.reset();
}

void run_channel(const platform::AppHandle& app, const ChannelOptions& options) {
  while (true) {
    auto socket = connect_with_retries(options);
    if (!socket) return;
    serve_connection(std::move(*socket), app, options);
    if (!is_running(options)) return;
  }
}

}  // namespace

void start_channel(platform::AppHandle app) { start_channel(std::move(app), ChannelOptions{}); }

void start_channel(platform::AppHandle app, ChannelOptions options) {
  if (!options.socket_path) options.socket_path = channel_socket_path;
  if (!options.print) options.print = print_line;
  if (!options.running) {
    // The flag is process-wide and never freed: an owner-less alias.
    options.running = std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), &CHANNEL_RUNNING);
  }
  if (!options.on_command) options.on_command = handle_channel_command;
  if (!options.start_thread) {
    options.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  }
  if (!options.on_start_failure) {
    options.on_start_failure = [](platform::App& failed_app, std::string_view what) {
      print_error_line(std::string(THREAD_FAILURE_PREFIX) + std::string(what));
      failed_app.exit_process(EXIT_FAILURE);
    };
  }

  // Both are needed after the options have moved into the thread's body.
  auto start_thread = options.start_thread;
  auto on_start_failure = options.on_start_failure;
  try {
    start_thread([app, options = std::move(options)]() noexcept {
      try {
        run_channel(app, options);
      } catch (...) {
        // Out of memory in the channel's own bookkeeping ends the channel; the
        // rest of the shell goes on without it.
      }
      if (options.on_end) options.on_end();
    });
  } catch (const std::exception& e) {
    on_start_failure(*app, std::string(CHANNEL_THREAD_FAILURE) + ": " + e.what());
  }
}

}  // namespace kesta::channel
