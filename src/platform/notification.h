#pragma once

// The desktop notification facility: hands a notification to the desktop in
// the background and returns at once. Callable from any thread.

#include <string>

#include "platform/facility.h"

namespace kesta::platform {

class NotificationFacility : public Facility {
 public:
  // Title and body are plain text; neither is interpreted as markup. The
  // result is not reported: a notification that cannot be shown is dropped.
  virtual void show(std::string title, std::string body) = 0;
};

}  // namespace kesta::platform
