#pragma once

// Only one shell, and so only one backend, runs per application identifier.
//
// The first launch listens on a Unix socket named after the identifier, in
// $XDG_RUNTIME_DIR, readable and writable by its user alone. A later launch
// connects, checks that the listener runs as its own user, hands over its
// arguments and working directory, and ends with status 0 before anything
// else of it exists. The check is serialised with a lock file beside the
// socket, so launches started together still end with exactly one running
// instance. A socket that nobody answers on is left over from an instance
// that did not end through the loop, and is taken over.
//
// Without $XDG_RUNTIME_DIR the socket and the lock live in a folder of the
// user's own, "kesta-<uid>" in $TMPDIR (else /tmp): made with mode 0700,
// and refused when it is not a folder, not the user's, or open to others,
// since anyone may make that name first in a shared folder. The lock is
// taken without blocking, tried again for RENDEZVOUS_LOCK_WAIT at most: a
// lock that is held longer (by a launch that is stuck, or by a process of
// another user that got hold of it) or that cannot be taken ends the launch
// with one line on standard error and status 1, rather than a wait with no
// end or a second backend beside the first.
//
// start() runs on the main thread. The running instance accepts on a thread
// of its own and calls the second-launch handler there; the handler must not
// touch the window or the backend.
//
// The facility decides the role; rendezvous.h holds the folder and the lock,
// hand_over.h a later launch's side, instance_listener.h the running one's.

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/app.h"
#include "shell/instance_listener.h"
#include "shell/rendezvous.h"
#include "shell/second_launch.h"

namespace kesta::shell {

using namespace std::chrono_literals;

// How long either side waits for the other during one hand-over.
inline constexpr auto SECOND_LAUNCH_EXCHANGE_TIMEOUT = 2s;

// How long a launch tries to take the rendezvous's lock. Launches hold it
// for a few system calls each, so twenty started together pass within it.
inline constexpr auto RENDEZVOUS_LOCK_WAIT = 1s;

// The status of a launch that the rendezvous refused.
inline constexpr int REFUSED_LAUNCH_STATUS = 1;

// The running instance's answer to a later launch: it ignores the data, so
// the window is not raised and the backend is told nothing.
void handle_second_instance(platform::App& app, const SecondLaunch& launch);

struct SingleInstanceOptions {
  // The folder that holds the socket and its lock file; empty means
  // default_rendezvous_directory().
  std::string directory;
  // What this process hands over when it is a second launch; unset means its
  // own arguments and working directory.
  std::optional<SecondLaunch> launch;
  std::chrono::milliseconds exchange_timeout = SECOND_LAUNCH_EXCHANGE_TIMEOUT;
  std::chrono::milliseconds lock_wait = RENDEZVOUS_LOCK_WAIT;
};

enum class InstanceRole {
  NotStarted,
  // This process listens and receives later launches.
  Running,
  // Another instance runs; this process handed its launch over and ends.
  HandedOver,
  // The rendezvous could not be used; this process runs without
  // single-instance behaviour.
  Unguarded,
  // The rendezvous's lock could not be taken in time, or its folder is not
  // the user's alone; this process ends with REFUSED_LAUNCH_STATUS.
  Refused,
};

class SingleInstanceFacility final : public platform::Facility {
 public:
  // An empty identifier means the configuration's application identifier.
  SingleInstanceFacility(std::string identifier, SecondLaunchHandler handler,
                         SingleInstanceOptions options = {});
  // Stops as stop() does; never throws, and never leaves the listener's
  // thread joinable.
  ~SingleInstanceFacility() override;
  SingleInstanceFacility(const SingleInstanceFacility&) = delete;
  SingleInstanceFacility& operator=(const SingleInstanceFacility&) = delete;

  // Decides this process's role. A second launch ends here through
  // App::exit_process(0); on a platform where that returns, the result is an
  // error so that the build goes no further.
  Result<void> start(platform::App& app) override;

  // Stops receiving launches and removes the socket if it is still this
  // instance's. Also done on destruction; safe to call more than once.
  void stop();

  InstanceRole role() const;
  // Empty before start().
  std::string socket_path() const;

 private:
  // Sets `refusal` when the role is Refused.
  Result<InstanceRole> claim(platform::App& app, std::string& refusal);

  std::string m_identifier;
  SecondLaunchHandler m_handler;
  SingleInstanceOptions m_options;

  // Guards everything below; never held across a system call that waits.
  mutable std::mutex m_mutex;
  InstanceRole m_role = InstanceRole::NotStarted;
  std::string m_socket_path;
  std::string m_lock_path;
  // The socket file this instance bound, to recognise it when removing it.
  struct stat m_bound {};
  std::shared_ptr<InstanceListener> m_listener;
  std::thread m_thread;
};

}  // namespace kesta::shell
