/*
 * Runs a function on a new thread with a chosen stack size and waits for it to end, so the caller
 * sees a plain blocking call. The function and any exception it throws travel in one shared
 * record: the new thread fills in the failure, and the caller reads it after the join and turns it
 * into an error.
 */
#include "base/thread_with_stack.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <string>

namespace kesta {

namespace {

// Owns the attribute object for the lifetime of the call.
class ThreadAttributes {
 public:
  ThreadAttributes() { m_ok = pthread_attr_init(&m_attr) == 0; }
  ~ThreadAttributes() {
    // Only an attribute object whose initialisation succeeded may be destroyed.
    if (m_ok) pthread_attr_destroy(&m_attr);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool ok() const { return m_ok; }
  pthread_attr_t* get() { return &m_attr; }

 private:
  pthread_attr_t m_attr;
  bool m_ok = false;
};

struct ThreadCall {
  std::function<void()> body;
  // What escaped the body, if anything: an exception must not leave a
  // thread's entry function.
  std::exception_ptr failure;
};

void* thread_entry(void* arg) noexcept {
  auto* call = static_cast<ThreadCall*>(arg);
  try {
    call->body();
  } catch (...) {
    call->failure = std::current_exception();
  }
  return nullptr;
}

// Rethrowing is how the type behind an exception_ptr is recovered; anything not derived from
// std::exception gets a fixed text.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Result<void> run_on_thread_with_stack(size_t stack_bytes, std::function<void()> body) {
  ThreadAttributes attrs;
  if (!attrs.ok()) return Error{"pthread_attr_init failed"};
  if (int err = pthread_attr_setstacksize(attrs.get(), stack_bytes); err != 0) {
    return errno_error("pthread_attr_setstacksize", err);
  }
  // This record lives on the caller's stack, so no path may return between a successful create and
  // the join.
  ThreadCall call{std::move(body), nullptr};
  pthread_t thread;
  if (int err = pthread_create(&thread, attrs.get(), thread_entry, &call); err != 0) {
    return errno_error("pthread_create", err);
  }
  pthread_join(thread, nullptr);
  if (call.failure) return Error{describe(call.failure)};
  return {};
}

}  // namespace kesta
