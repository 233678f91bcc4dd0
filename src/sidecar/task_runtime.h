#pragma once

// The shell's small asynchronous runtime: a fixed set of worker threads that
// run detached tasks, in the order they were spawned, for the whole run.
// A task may block for as long as it needs (the output forwarder waits on
// the backend for its whole life); the other workers go on meanwhile.
// spawn() may be called from any thread.

#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.h"

namespace kesta::sidecar {

inline constexpr size_t RUNTIME_WORKERS = 2;

class TaskRuntime {
 public:
  struct Queue;

 private:
  // Only create() can make the key, so only create() builds a runtime.
  struct Key {
    explicit Key() = default;
  };

 public:
  static Result<std::unique_ptr<TaskRuntime>> create(size_t workers = RUNTIME_WORKERS);
  // Stops taking tasks. Workers are detached: each ends once its current
  // task is done, so a task blocked for ever never holds up the process exit.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  TaskRuntime(Key /*only create*/, std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

  // Queues a detached task; nothing waits for it.
  void spawn(std::function<void()> task);

 private:
  std::shared_ptr<Queue> m_queue;
};

// The runtime of the running shell, started on first use and kept until the
// process ends. Fails only when no worker thread can be started.
Result<TaskRuntime*> shell_runtime();

}  // namespace kesta::sidecar
