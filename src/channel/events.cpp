#include "channel/events.h"

#include "channel/json_lines.h"
#include "channel/sender_slot.h"

namespace kesta::channel {

void send_channel_event(std::string_view name, nlohmann::json payload) {
  // The text is built before the slot's lock is taken; under the lock only
  // one non-blocking put happens.
  auto line = event_line(name, std::move(payload));
  if (!line) return;
  // Without a connection, or with one whose queue has just closed, the event
  // is dropped: delivery is best effort.
  static_cast<void>(CHANNEL_SENDER.put(std::move(*line)));
}

}  // namespace kesta::channel
