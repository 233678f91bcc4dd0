/*
 * Swaps producers in and out under one mutex and lets senders use the stored one only while they
 * hold it, so a producer can't be released halfway through a put.
 */
#include "channel/sender_slot.h"

#include <utility>

namespace kesta::channel {

SenderSlot CHANNEL_SENDER;

void SenderSlot::fill(QueueProducer producer) {
  // Declared outside the inner block so that its destructor, which releases the old producer, runs
  // after the mutex is unlocked.
  std::optional<QueueProducer> previous(std::move(producer));
  {
    std::lock_guard lock(m_mutex);
    m_producer.swap(previous);
  }
}

void SenderSlot::empty() {
  std::optional<QueueProducer> previous;
  {
    std::lock_guard lock(m_mutex);
    m_producer.swap(previous);
  }
}

bool SenderSlot::put(std::string line) {
  std::lock_guard lock(m_mutex);
  if (!m_producer) return false;
  return m_producer->put(std::move(line)) == PutResult::Queued;
}

int64_t SenderSlot::pending() const {
  std::lock_guard lock(m_mutex);
  return m_producer ? m_producer->pending() : 0;
}

bool SenderSlot::has_producer() const {
  std::lock_guard lock(m_mutex);
  return m_producer.has_value();
}

}  // namespace kesta::channel
