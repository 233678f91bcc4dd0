#pragma once

// Puts a queue of the test's own into CHANNEL_SENDER, so that every event the
// code under test sends can be read back as the line the backend would get.

#include <string>
#include <vector>

#include "channel/outgoing_queue.h"
#include "channel/sender_slot.h"

namespace kesta::channel::testing_support {

class EventCapture {
 public:
  EventCapture() : m_queue(make_outgoing_queue()) { CHANNEL_SENDER.fill(m_queue.producer); }
  ~EventCapture() { CHANNEL_SENDER.empty(); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  // The lines sent since the last call, without waiting.
  std::vector<std::string> take() {
    if (m_queue.producer.pending() == 0) return {};
    return m_queue.consumer.wait_and_take();
  }

 private:
  OutgoingQueue m_queue;
};

}  // namespace kesta::channel::testing_support
