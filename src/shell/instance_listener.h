#pragma once

// The running instance's side of the rendezvous: the listening socket and
// the thread that serves later launches on it.
//
// An InstanceListener owns the listening socket and the pipe that wakes its
// thread to stop. It is shared with that thread, so that the thread may
// outlive the facility in the one case where it cannot be joined. run() is
// the thread's body; wake() may be called from any thread.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/app.h"
#include "shell/second_launch.h"

namespace kesta::shell {

using SecondLaunchHandler = std::function<void(platform::App&, const SecondLaunch&)>;

class InstanceListener {
 public:
  InstanceListener(UniqueFd socket, UniqueFd wake_read, UniqueFd wake_write, SecondLaunchHandler handler,
                   platform::App& app, std::chrono::milliseconds timeout);

  // Serves launches until woken.
  void run();
  // Wakes the thread; it ends before taking another connection.
  void wake() noexcept;

 private:
  void serve(UniqueFd connection);
  void deliver(const SecondLaunch& launch) noexcept;

  UniqueFd m_socket;
  UniqueFd m_wake_read;
  UniqueFd m_wake_write;
  SecondLaunchHandler m_handler;
  // The application, when it is owned by a shared pointer: an expired one
  // means it is being destroyed, and the launch is dropped.
  std::weak_ptr<platform::App> m_app;
  // Used only when the application was not owned by a shared pointer.
  platform::App* m_app_pointer;
  std::chrono::milliseconds m_timeout;
};

struct BoundListener {
  std::shared_ptr<InstanceListener> listener;
  // The socket file as bound, to recognise it when removing it.
  struct stat file {};
};

// Binds the socket at `path`, listens there with permissions for this user
// alone, and makes the listener around it. On any failure the socket file is
// removed again and nothing stays open.
Result<BoundListener> listen_on(const std::string& path, SecondLaunchHandler handler, platform::App& app,
                                std::chrono::milliseconds timeout);

}  // namespace kesta::shell
