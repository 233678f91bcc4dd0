#pragma once

// Where launches of one application meet: the folder that holds the socket
// and its lock file, and the lock that makes launches take turns. Any
// thread.

#include <chrono>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kesta::shell {

// Whether a rendezvous folder is the shell's own, made in a shared one.
enum class FolderOrigin {
  // Given by the session ($XDG_RUNTIME_DIR) or by the caller.
  Given,
  // "kesta-<uid>" in a shared temporary folder: anyone may make that name
  // first, so it must be checked.
  PrivateFallback,
};

struct RendezvousDirectory {
  std::string path;
  FolderOrigin origin = FolderOrigin::Given;
};

// The folder from the environment: $XDG_RUNTIME_DIR, else "kesta-<uid>" in
// $TMPDIR, else in /tmp.
RendezvousDirectory default_rendezvous_directory();

// Makes `path` with mode 0700 when it is missing; an error when it is not a
// folder (a link included), belongs to another user, or lets others in.
Result<void> ensure_private_directory(const std::string& path);

// The lock file at `path`, opened and locked without blocking, tried again
// until `wait` has passed; an error says why not.
Result<UniqueFd> take_lock(const std::string& path, std::chrono::milliseconds wait);

}  // namespace kesta::shell
