#pragma once

// The state that a child's handle, its event stream and its monitor thread
// share. Internal to the child-process facility.

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/unique_fd.h"
#include "platform/child_process.h"

namespace kesta::platform::process_detail {

struct ChildShared {
  pid_t pid = -1;
  // Refers to this very child for as long as it is open, even after the
  // identifier has been reused. Set before the monitor starts, then constant.
  UniqueFd pidfd;

  // Guards every field below.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<ChildEvent> events;
  // No more events will come.
  bool stream_ended = false;
  // The child is being or has been reaped: it can no longer be pinned.
  bool reaping = false;
  // The reap is done and its Terminated event queued.
  bool reaped = false;
  // The child ended while pinned; the last unpin reaps it.
  bool exit_pending = false;
  int pins = 0;
};

// Collects the child's exit status (the child must have ended and `reaping`
// must have been set by the caller), then queues Terminated. No lock held.
void reap_child(ChildShared& shared);

// Reads both output pipes until they close and reaps the child when it ends;
// then ends the stream. Runs on the child's own monitor thread.
void monitor_child(ChildShared& shared, UniqueFd stdout_read, UniqueFd stderr_read);

}  // namespace kesta::platform::process_detail
