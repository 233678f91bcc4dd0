#include "shell/rendezvous.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/own_folder.h"

namespace kesta::shell {
namespace {

// The private folder's name in a shared temporary folder, before the uid.
constexpr std::string_view PRIVATE_DIRECTORY_PREFIX = "kesta-";
// How often a held lock is tried again.
constexpr auto LOCK_RETRY = std::chrono::milliseconds(20);

// Opens the lock file: a plain file, never a link or a pipe that would
// block the open.
Result<UniqueFd> open_lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return errno_error("cannot open the lock file " + path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno_error("cannot inspect the lock file " + path, errno);
  if (!S_ISREG(info.st_mode)) return Error{"the lock file " + path + " is not a plain file"};
  return fd;
}

// Takes the lock without blocking, trying again until `wait` has passed:
// true once taken, false while another holds it.
Result<bool> lock_within(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno_error("flock", errno);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(LOCK_RETRY);
  }
}


}  // namespace

RendezvousDirectory default_rendezvous_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return {runtime, FolderOrigin::Given};
  const char* temporary = std::getenv("TMPDIR");
  std::string path = temporary && *temporary ? temporary : "/tmp";
  path += '/';
  path += PRIVATE_DIRECTORY_PREFIX;
  path += std::to_string(::geteuid());
  return {std::move(path), FolderOrigin::PrivateFallback};
}

Result<void> ensure_private_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno_error("cannot create " + path, errno);
  // A shared folder lets anyone make the name first: whatever is there must
  // be this user's folder, closed to everyone else.
  const auto fault = find_folder_fault(path, {OthersMay::nothing, WhenOpen::refuse, Parents::unchecked});
  if (!fault) return {};
  switch (fault->kind) {
    case FolderFault::Kind::cannot_inspect:
      return errno_error("cannot inspect " + path, fault->error_number);
    case FolderFault::Kind::symbolic_link:
    case FolderFault::Kind::not_a_directory:
      return Error{path + " is not a folder"};
    default:
      return Error{describe_folder_fault(*fault, "the folder " + path)};
  }
}

Result<UniqueFd> take_lock(const std::string& path, std::chrono::milliseconds wait) {
  auto fd = open_lock_file(path);
  if (!fd) return fd.error();
  auto taken = lock_within(fd->get(), wait);
  if (!taken) return Error{"cannot lock " + path + ": " + taken.error().message};
  if (!*taken) {
    return Error{"the lock file " + path + " is held by another process, or by a process of another user"};
  }
  return std::move(*fd);
}

}  // namespace kesta::shell
