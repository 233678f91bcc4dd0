/*
 * Runs queued functions on detached threads that share one queue. spawn appends a task under the
 * mutex and wakes one worker; worker_loop takes tasks from the front and runs them with the mutex
 * released. Runtime and workers hold the queue by shared_ptr, so it outlives the runtime while a
 * worker still uses it.
 */
#include "sidecar/task_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kesta::sidecar {

struct TaskRuntime::Queue {
  // Guards tasks and closed.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  bool closed = false;
};

namespace {

void worker_loop(const std::shared_ptr<TaskRuntime::Queue>& queue) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->changed.wait(lock, [&] { return !queue->tasks.empty() || queue->closed; });
      // Reached with no task only when the queue is closed. Tasks queued before the closing are
      // still taken, because emptiness is what ends a worker.
      if (queue->tasks.empty()) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    // Run outside the lock; otherwise a long task would block spawn and the other workers.
    task();
  }
}

}  // namespace

Result<std::unique_ptr<TaskRuntime>> TaskRuntime::create(size_t workers) {
  auto queue = std::make_shared<Queue>();
  for (size_t i = 0; i < workers; ++i) {
    try {
      std::thread([queue] { worker_loop(queue); }).detach();
    } catch (const std::system_error& e) {
      // Workers already started would wait for ever on a queue nobody can fill; closing it lets
      // them end.
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
      queue->changed.notify_all();
      return Error{std::string("cannot start a runtime worker: ") + e.what()};
    }
  }
  return std::make_unique<TaskRuntime>(Key{}, std::move(queue));
}

TaskRuntime::~TaskRuntime() {
  std::lock_guard lock(m_queue->mutex);
  m_queue->closed = true;
  m_queue->changed.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(m_queue->mutex);
  m_queue->tasks.push_back(std::move(task));
  m_queue->changed.notify_one();
}

Result<TaskRuntime*> shell_runtime() {
  // Created on first use and kept for the whole run; at the process exit its
  // destruction only closes the queue, it waits for no worker.
  static Result<std::unique_ptr<TaskRuntime>> runtime = TaskRuntime::create();
  if (!runtime) return runtime.error();
  return runtime->get();
}

}  // namespace kesta::sidecar
