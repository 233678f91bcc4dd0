#include "shell/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "base/output_lines.h"
#include "base/own_folder.h"
#include "base/unique_fd.h"

namespace kesta::shell {

namespace {

constexpr std::string_view MESSAGE_PREFIX = "single instance: ";
constexpr std::string_view RUNNING_UNGUARDED = "; running without single-instance behaviour";
constexpr std::string_view LAUNCH_ENDS = "; this launch ends";
// The private folder's name in a shared temporary folder, before the uid.
constexpr std::string_view PRIVATE_DIRECTORY_PREFIX = "kesta-";
// How often a held lock is tried again.
constexpr auto LOCK_RETRY = std::chrono::milliseconds(20);
constexpr std::string_view HANDED_OVER = "another instance is running; this launch was handed over to it";
constexpr char ACK_BYTE = 'k';
constexpr int LISTEN_BACKLOG = 64;

using Clock = std::chrono::steady_clock;

void warn_unguarded(const std::string& reason) {
  std::string line(MESSAGE_PREFIX);
  line += reason;
  line += RUNNING_UNGUARDED;
  print_error_line(line);
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads until the peer closes its side, up to `limit` bytes.
Result<std::string> read_to_end(int fd, size_t limit, Clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  while (true) {
    if (!wait_ready(fd, POLLIN, deadline)) return Error{"the other side did not finish in time"};
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno_error("recv", errno);
    }
    if (n == 0) return data;
    if (data.size() + static_cast<size_t>(n) > limit) return Error{"the other side sent too much"};
    data.append(buffer, static_cast<size_t>(n));
  }
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return errno_error("SO_PEERCRED", errno);
  }
  return credentials.uid;
}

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
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno_error("flock", errno);
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(LOCK_RETRY);
  }
}

// The lock file, opened and locked; an error says why not.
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

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

}  // namespace

void handle_second_instance(platform::App&, const SecondLaunch&) {
  // A later launch has nothing to tell this instance: the window stays as it
  // is and the backend hears nothing of it.
}

RendezvousDirectory default_rendezvous_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return {runtime, false};
  const char* temporary = std::getenv("TMPDIR");
  std::string path = temporary && *temporary ? temporary : "/tmp";
  path += '/';
  path += PRIVATE_DIRECTORY_PREFIX;
  path += std::to_string(::geteuid());
  return {std::move(path), true};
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

// The running instance's side: owns the listening socket and the pipe that
// wakes its thread to stop. Shared with the thread, so that the thread may
// outlive the facility in the one case where it cannot be joined.
class SingleInstanceFacility::Listener {
 public:
  Listener(UniqueFd socket, UniqueFd wake_read, UniqueFd wake_write, SecondLaunchHandler handler,
           std::weak_ptr<platform::App> app, platform::App* app_pointer, std::chrono::milliseconds timeout)
      : m_socket(std::move(socket)),
        m_wake_read(std::move(wake_read)),
        m_wake_write(std::move(wake_write)),
        m_handler(std::move(handler)),
        m_app(std::move(app)),
        m_app_pointer(app_pointer),
        m_timeout(timeout) {}

  void run() {
    while (true) {
      pollfd entries[2] = {{m_socket.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
      int ready = ::poll(entries, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      if ((entries[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      UniqueFd connection(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      serve(std::move(connection));
    }
  }

  // Wakes the thread; it ends before taking another connection.
  void wake() {
    char byte = 0;
    // A full pipe already wakes the thread, so a failed write changes nothing.
    [[maybe_unused]] auto written = ::write(m_wake_write.get(), &byte, 1);
  }

 private:
  void serve(UniqueFd connection) {
    // A process of another user may reach the socket only if its permissions
    // were widened behind our back; it is not a launch of ours.
    auto uid = peer_uid(connection.get());
    if (!uid || *uid != ::geteuid()) return;
    auto deadline = Clock::now() + m_timeout;
    auto frame = read_to_end(connection.get(), MAX_SECOND_LAUNCH_FRAME_BYTES, deadline);
    if (!frame) return;
    auto launch = decode_second_launch(*frame);
    if (!launch) return;
    // Answer first, so that the second launch can end at once.
    send_all(connection.get(), std::string_view(&ACK_BYTE, 1), deadline);
    connection.reset();
    deliver(*launch);
  }

  void deliver(const SecondLaunch& launch) noexcept {
    try {
      if (auto app = m_app.lock()) {
        m_handler(*app, launch);
      } else if (m_app_pointer) {
        m_handler(*m_app_pointer, launch);
      }
    } catch (...) {
      // A failing handler must not end the thread that receives launches.
    }
  }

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

SingleInstanceFacility::SingleInstanceFacility(std::string identifier, SecondLaunchHandler handler,
                                               SingleInstanceOptions options)
    : m_identifier(std::move(identifier)), m_handler(std::move(handler)), m_options(std::move(options)) {}

SingleInstanceFacility::~SingleInstanceFacility() { stop(); }

InstanceRole SingleInstanceFacility::role() const {
  std::lock_guard lock(m_mutex);
  return m_role;
}

std::string SingleInstanceFacility::socket_path() const {
  std::lock_guard lock(m_mutex);
  return m_socket_path;
}

Result<void> SingleInstanceFacility::start(platform::App& app) {
  std::string refusal;
  auto role = claim(app, refusal);
  if (!role) {
    warn_unguarded(role.error().message);
    role = InstanceRole::Unguarded;
  }
  {
    std::lock_guard lock(m_mutex);
    m_role = *role;
  }
  if (*role == InstanceRole::Refused) {
    std::string line(MESSAGE_PREFIX);
    line += refusal;
    line += LAUNCH_ENDS;
    print_error_line(line);
    app.exit_process(REFUSED_LAUNCH_STATUS);
    return Error{refusal};
  }
  if (*role != InstanceRole::HandedOver) return {};
  app.exit_process(0);
  return Error{std::string(HANDED_OVER)};
}

Result<InstanceRole> SingleInstanceFacility::claim(platform::App& app, std::string& refusal) {
  std::string identifier = m_identifier.empty() ? app.config().identity.identifier : m_identifier;
  if (identifier.empty() || identifier.find('/') != std::string::npos) {
    return Error{"the application identifier \"" + identifier + "\" cannot name a socket"};
  }
  RendezvousDirectory chosen = m_options.directory.empty() ? default_rendezvous_directory()
                                                           : RendezvousDirectory{m_options.directory, false};
  if (chosen.private_fallback) {
    if (auto made = ensure_private_directory(chosen.path); !made) {
      refusal = made.error().message;
      return InstanceRole::Refused;
    }
  }
  const std::string& directory = chosen.path;
  std::string path = directory + "/" + identifier + ".sock";
  std::string lock_path = directory + "/" + identifier + ".lock";
  {
    std::lock_guard lock(m_mutex);
    m_socket_path = path;
    m_lock_path = lock_path;
  }
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return Error{"the socket path " + path + " is too long"};

  // Launches started together take turns here, so that only one of them can
  // find the rendezvous missing or stale and claim it.
  auto locked = take_lock(lock_path, m_options.lock_wait);
  if (!locked) {
    refusal = locked.error().message;
    return InstanceRole::Refused;
  }
  UniqueFd lock_file = std::move(*locked);

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return Error{path + " exists and is not a socket"};
    if (existing.st_uid != ::geteuid()) return Error{path + " belongs to another user"};
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) return Error{errno_error("socket", errno).message};
    auto address = socket_address(path);
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      auto uid = peer_uid(client.get());
      if (!uid) return Error{uid.error().message};
      if (*uid != ::geteuid()) return Error{"the instance listening on " + path + " belongs to another user"};
      // The running instance is confirmed; other launches may check now.
      lock_file.reset();
      SecondLaunch launch;
      if (m_options.launch) {
        launch = *m_options.launch;
      } else if (auto own = current_launch()) {
        launch = std::move(*own);
      }
      auto deadline = Clock::now() + m_options.exchange_timeout;
      // However the exchange goes, an instance is listening, so this launch
      // ends: a second backend must never start beside it.
      if (send_all(client.get(), encode_second_launch(launch), deadline)) {
        ::shutdown(client.get(), SHUT_WR);
        [[maybe_unused]] auto answer = read_to_end(client.get(), 1, deadline);
      }
      return InstanceRole::HandedOver;
    }
    if (errno != ECONNREFUSED) return Error{errno_error("cannot connect to " + path, errno).message};
    // Nobody answers: the instance that made it is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Error{errno_error("cannot remove the stale socket " + path, errno).message};
    }
  } else if (errno != ENOENT) {
    return Error{errno_error("cannot inspect " + path, errno).message};
  }

  UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server) return Error{errno_error("socket", errno).message};
  auto address = socket_address(path);
  if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Error{errno_error("cannot bind " + path, errno).message};
  }
  // Narrow the permissions before listening: until listen() nobody can
  // connect, so the moment with the umask's permissions is harmless.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(server.get(), LISTEN_BACKLOG) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Error{errno_error("cannot listen on " + path, err).message};
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Error{errno_error("pipe", err).message};
  }
  struct stat bound {};
  if (::lstat(path.c_str(), &bound) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Error{errno_error("cannot inspect " + path, err).message};
  }
  std::weak_ptr<platform::App> weak_app = app.weak_from_this();
  platform::App* app_pointer = weak_app.expired() ? &app : nullptr;
  auto listener = std::make_shared<Listener>(std::move(server), UniqueFd(wake[0]), UniqueFd(wake[1]), m_handler,
                                             std::move(weak_app), app_pointer, m_options.exchange_timeout);
  std::thread thread;
  try {
    thread = std::thread([listener] { listener->run(); });
  } catch (const std::system_error& e) {
    ::unlink(path.c_str());
    return Error{std::string("cannot start the single-instance listener: ") + e.what()};
  }
  std::lock_guard lock(m_mutex);
  m_bound = bound;
  m_listener = std::move(listener);
  m_thread = std::move(thread);
  return InstanceRole::Running;
}

void SingleInstanceFacility::stop() {
  std::shared_ptr<Listener> listener;
  std::thread thread;
  std::string path;
  std::string lock_path;
  struct stat bound {};
  {
    std::lock_guard lock(m_mutex);
    listener = std::move(m_listener);
    thread = std::move(m_thread);
    path = m_socket_path;
    lock_path = m_lock_path;
    bound = m_bound;
  }
  if (!listener) return;
  listener->wake();
  if (thread.joinable()) {
    // The handler may have dropped the last reference to the application,
    // which destroys this facility on the listener's own thread: it cannot
    // join itself, and the listener it shares stays alive until it ends.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  // Remove the rendezvous only while it is still the one this instance
  // listens on (the same file, not just the same name); a launch that found
  // it stale may have replaced it. The lock keeps such a launch out
  // meanwhile; without it the socket stays, and the next launch finds it
  // stale.
  auto lock_file = take_lock(lock_path, m_options.lock_wait);
  if (!lock_file) return;
  struct stat on_disk {};
  if (::lstat(path.c_str(), &on_disk) == 0 && on_disk.st_dev == bound.st_dev && on_disk.st_ino == bound.st_ino) {
    ::unlink(path.c_str());
  }
}

}  // namespace kesta::shell
