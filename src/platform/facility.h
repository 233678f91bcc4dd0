#pragma once

// A process-wide service that the application starts, in registration order,
// while it is built and before any window exists.

#include "base/result.h"

namespace kesta::platform {

class App;

class Facility {
 public:
  virtual ~Facility() = default;
  // Called once on the main thread during the build. An error fails the build.
  virtual Result<void> start(App& app) = 0;
};

}  // namespace kesta::platform
