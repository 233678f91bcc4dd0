#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/process/child_shared.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kesta::platform::process_detail {

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

// One output pipe and the part of a line read from it so far.
struct PipeReader {
  UniqueFd fd;
  ChildEvent::Kind kind;
  std::string pending;
};

void push_events(ChildShared& shared, std::vector<ChildEvent>& batch) {
  if (batch.empty()) return;
  std::lock_guard lock(shared.mutex);
  for (auto& event : batch) shared.events.push_back(std::move(event));
  batch.clear();
  shared.changed.notify_all();
}

// Reads what the pipe has and turns every complete line into an event. At the
// end of the pipe a last unterminated line becomes an event too, and the
// pipe is closed.
void read_pipe(PipeReader& reader, std::vector<ChildEvent>& batch) {
  std::array<char, READ_CHUNK> buffer;
  ssize_t n = ::read(reader.fd.get(), buffer.data(), buffer.size());
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    int err = errno;
    batch.push_back(
        {ChildEvent::Kind::Error, errno_error("reading the child's output", err).message, {}, {}});
    n = 0;  // treat as the end of the pipe
  }
  if (n == 0) {
    if (!reader.pending.empty()) batch.push_back({reader.kind, std::move(reader.pending), {}, {}});
    reader.pending.clear();
    reader.fd.reset();
    return;
  }
  std::string_view chunk(buffer.data(), static_cast<size_t>(n));
  while (!chunk.empty()) {
    size_t newline = chunk.find('\n');
    if (newline == std::string_view::npos) {
      reader.pending.append(chunk);
      break;
    }
    reader.pending.append(chunk.substr(0, newline + 1));
    batch.push_back({reader.kind, std::move(reader.pending), {}, {}});
    reader.pending.clear();
    chunk.remove_prefix(newline + 1);
  }
}

// The child has ended (its pidfd became readable): reap it now, or leave that
// to whoever holds it pinned.
void on_child_ended(ChildShared& shared) {
  bool reap_now = false;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.pins > 0) {
      shared.exit_pending = true;
    } else if (!shared.reaping) {
      shared.reaping = true;
      reap_now = true;
    }
  }
  if (reap_now) reap_child(shared);
}

}  // namespace

void reap_child(ChildShared& shared) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(shared.pidfd.get()), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  ChildEvent event{ChildEvent::Kind::Terminated, {}, {}, {}};
  if (rc == 0) {
    if (info.si_code == CLD_EXITED) {
      event.code = info.si_status;
    } else {
      event.signal = info.si_status;
    }
  }
  std::lock_guard lock(shared.mutex);
  if (rc != 0) {
    shared.events.push_back(
        {ChildEvent::Kind::Error, errno_error("waiting for the child", errno).message, {}, {}});
  }
  shared.events.push_back(std::move(event));
  shared.reaped = true;
  shared.changed.notify_all();
}

void monitor_child(ChildShared& shared, UniqueFd stdout_read, UniqueFd stderr_read) {
  std::array<PipeReader, 2> pipes{PipeReader{std::move(stdout_read), ChildEvent::Kind::Stdout, {}},
                                  PipeReader{std::move(stderr_read), ChildEvent::Kind::Stderr, {}}};
  bool exit_seen = false;
  std::vector<ChildEvent> batch;
  while (!exit_seen || pipes[0].fd || pipes[1].fd) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    std::array<PipeReader*, 3> owners{};
    for (auto& pipe : pipes) {
      if (!pipe.fd) continue;
      fds[count] = {pipe.fd.get(), POLLIN, 0};
      owners[count++] = &pipe;
    }
    if (!exit_seen) {
      fds[count] = {shared.pidfd.get(), POLLIN, 0};
      owners[count++] = nullptr;
    }
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      // poll cannot fail on valid descriptors; end the stream rather than spin.
      batch.push_back({ChildEvent::Kind::Error, errno_error("poll", errno).message, {}, {}});
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i]) {
        read_pipe(*owners[i], batch);
      } else {
        exit_seen = true;
        on_child_ended(shared);
      }
    }
    push_events(shared, batch);
  }
  push_events(shared, batch);
  std::unique_lock lock(shared.mutex);
  // A pinned child is reaped by its last unpin; the stream ends after that.
  shared.changed.wait(lock, [&] { return shared.reaped || !exit_seen; });
  shared.stream_ended = true;
  shared.changed.notify_all();
}

}  // namespace kesta::platform::process_detail
