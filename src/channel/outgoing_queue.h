#pragma once

// The outgoing queue of one connection: an unbounded first-in-first-out queue
// of lines with many producers and exactly one consumer (the channel thread).
//
// Putting a line never blocks and takes no lock, so a producer may put while
// it holds a lock of its own. When the consumer goes, the queue closes: lines
// still in it are discarded and every later put fails.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kesta::channel {

namespace detail {

struct QueueNode {
  std::string line;
  QueueNode* next = nullptr;
};

// Shared by the producers and the consumer of one queue.
struct QueueState {
  QueueState() = default;
  QueueState(const QueueState&) = delete;
  QueueState& operator=(const QueueState&) = delete;
  ~QueueState();

  // The lines put since the consumer last took them, newest first, or the
  // closed marker once the consumer is gone.
  std::atomic<QueueNode*> head{nullptr};
  // Lines put and not yet taken, for observation only.
  std::atomic<int64_t> pending{0};
};

}  // namespace detail

enum class PutResult { Queued, Closed };

// A producer's end. Copies share the queue; any thread may use its own copy.
class QueueProducer {
 public:
  explicit QueueProducer(std::shared_ptr<detail::QueueState> state) : m_state(std::move(state)) {}

  // Appends `line` unless the queue is closed. Never blocks.
  PutResult put(std::string line) const;

  // Lines put and not yet taken by the consumer.
  int64_t pending() const { return m_state->pending.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<detail::QueueState> m_state;
};

// The consumer's end; one per queue, used by one thread. Releasing it closes
// the queue.
class QueueConsumer {
 public:
  explicit QueueConsumer(std::shared_ptr<detail::QueueState> state) : m_state(std::move(state)) {}
  QueueConsumer(QueueConsumer&&) noexcept = default;
  QueueConsumer& operator=(QueueConsumer&&) = delete;
  QueueConsumer(const QueueConsumer&) = delete;
  QueueConsumer& operator=(const QueueConsumer&) = delete;
  ~QueueConsumer();

  // Waits, however long, until at least one line is there, then takes every
  // line that is there, oldest first.
  std::vector<std::string> wait_and_take();

 private:
  std::shared_ptr<detail::QueueState> m_state;
};

struct OutgoingQueue {
  QueueProducer producer;
  QueueConsumer consumer;
};

OutgoingQueue make_outgoing_queue();

}  // namespace kesta::channel
