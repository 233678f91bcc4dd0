#pragma once

// The events facility of the script interface: subscribing to events and
// cancelling, and events that pages send to each other.
//
//   event:listen   {event}                  -> the subscription's identifier
//   event:unlisten {id}                     -> null
//   event:emit     {event, payload?}        -> null; to every listener
//   event:emit_to  {target, event, payload?} -> null; to the pages of one window

#include <string_view>

#include "scripting/request.h"

namespace kesta::scripting {

inline constexpr std::string_view EVENT_LISTEN_OPERATION = "event:listen";

class ScriptInterface;

// Adds the operations to `scripts`, whose subscriptions they keep.
void add_event_commands(ScriptInterface& scripts);

}  // namespace kesta::scripting
