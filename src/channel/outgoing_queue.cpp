#include "channel/outgoing_queue.h"

#include <algorithm>

namespace kesta::channel {

namespace detail {
namespace {

// Its address marks a closed queue; it is never linked or freed.
QueueNode CLOSED_MARKER;

// Frees a chain of nodes taken off the queue.
void free_chain(QueueNode* node) {
  while (node != nullptr) {
    std::unique_ptr<QueueNode> owned(node);
    node = owned->next;
  }
}

}  // namespace

QueueState::~QueueState() {
  QueueNode* rest = head.load(std::memory_order_acquire);
  if (rest != &CLOSED_MARKER) free_chain(rest);
}

QueueNode* closed_marker() { return &CLOSED_MARKER; }

}  // namespace detail

using detail::QueueNode;

PutResult QueueProducer::put(std::string line) const {
  auto node = std::make_unique<QueueNode>();
  node->line = std::move(line);
  // Counted before it becomes visible, so that the consumer never takes a
  // line that has not been counted.
  m_state->pending.fetch_add(1, std::memory_order_relaxed);
  QueueNode* head = m_state->head.load(std::memory_order_relaxed);
  do {
    if (head == detail::closed_marker()) {
      m_state->pending.fetch_sub(1, std::memory_order_relaxed);
      return PutResult::Closed;
    }
    node->next = head;
  } while (!m_state->head.compare_exchange_weak(head, node.get(), std::memory_order_release,
                                                std::memory_order_relaxed));
  // The queue owns the node now; the consumer or the state frees it.
  static_cast<void>(node.release());
  // Only a consumer that found the queue empty can be asleep.
  if (head == nullptr) m_state->head.notify_one();
  return PutResult::Queued;
}

QueueConsumer::~QueueConsumer() {
  if (!m_state) return;
  QueueNode* rest = m_state->head.exchange(detail::closed_marker(), std::memory_order_acquire);
  detail::free_chain(rest);
  m_state->pending.store(0, std::memory_order_relaxed);
}

std::vector<std::string> QueueConsumer::wait_and_take() {
  QueueNode* taken = nullptr;
  while (true) {
    taken = m_state->head.exchange(nullptr, std::memory_order_acquire);
    if (taken != nullptr) break;
    m_state->head.wait(nullptr, std::memory_order_acquire);
  }
  std::vector<std::string> lines;
  while (taken != nullptr) {
    std::unique_ptr<QueueNode> owned(taken);
    lines.push_back(std::move(owned->line));
    taken = owned->next;
  }
  // The chain holds the newest line first.
  std::reverse(lines.begin(), lines.end());
  m_state->pending.fetch_sub(static_cast<int64_t>(lines.size()), std::memory_order_relaxed);
  return lines;
}

OutgoingQueue make_outgoing_queue() {
  auto state = std::make_shared<detail::QueueState>();
  return OutgoingQueue{QueueProducer(state), QueueConsumer(state)};
}

}  // namespace kesta::channel
