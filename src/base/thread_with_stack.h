#pragma once

// Runs one function on a new thread with a stack of a given size and waits
// for it: std::thread cannot choose its stack size.

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace kesta {

// Runs `body` to completion before returning. Fails when the thread cannot
// be created, or with the description of an exception that `body` threw.
Result<void> run_on_thread_with_stack(size_t stack_bytes, std::function<void()> body);

}  // namespace kesta
