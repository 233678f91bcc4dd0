#pragma once

// CHANNEL_SENDER: the process-wide slot holding the producer end of the
// current connection's outgoing queue, or nothing while no connection exists.
// It is the only way in which the rest of the shell reaches the backend.

#include <mutex>
#include <optional>
#include <string>

#include "channel/outgoing_queue.h"

namespace kesta::channel {

class SenderSlot {
 public:
  // Stores the producer of a new connection; a producer still there is
  // released (after the lock, like every release here).
  void fill(QueueProducer producer);
  // Forgets the producer, as the connection is lost.
  void empty();
  // Puts one line into the current connection's queue. False when there is
  // no connection or its queue has just closed; the line is then dropped.
  bool put(std::string line);
  bool has_producer() const;
  // Lines waiting in the current connection's queue; 0 without a connection.
  int64_t pending() const;

 private:
  // Guards m_producer. Held only to fill, empty or put one line; a put is
  // lock-free and never waits for the socket, so no holder ever waits.
  mutable std::mutex m_mutex;
  std::optional<QueueProducer> m_producer;
};

extern SenderSlot CHANNEL_SENDER;

}  // namespace kesta::channel
