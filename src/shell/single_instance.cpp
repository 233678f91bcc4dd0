#include "shell/single_instance.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "base/output_lines.h"
#include "base/unique_fd.h"
#include "shell/hand_over.h"

namespace kesta::shell {

namespace {

constexpr std::string_view MESSAGE_PREFIX = "single instance: ";
constexpr std::string_view RUNNING_UNGUARDED = "; running without single-instance behaviour";
constexpr std::string_view LAUNCH_ENDS = "; this launch ends";
constexpr std::string_view HANDED_OVER = "another instance is running; this launch was handed over to it";

void warn_unguarded(const std::string& reason) {
  std::string line(MESSAGE_PREFIX);
  line += reason;
  line += RUNNING_UNGUARDED;
  print_error_line(line);
}

// Joins the listener's thread, or lets it go where it cannot be joined.
void end_thread(std::thread& thread) noexcept {
  if (!thread.joinable()) return;
  // The handler may have dropped the last reference to the application,
  // which destroys this facility on the listener's own thread: it cannot
  // join itself, and the listener it shares stays alive until it ends.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  try {
    thread.join();
  } catch (const std::system_error&) {
    // Woken, the thread ends on its own; it shares the listener it uses.
    thread.detach();
  }
}

}  // namespace

void handle_second_instance(platform::App&, const SecondLaunch&) {
  // A later launch has nothing to tell this instance: the window stays as it
  // is and the backend hears nothing of it.
}

SingleInstanceFacility::SingleInstanceFacility(std::string identifier, SecondLaunchHandler handler,
                                               SingleInstanceOptions options)
    : m_identifier(std::move(identifier)), m_handler(std::move(handler)), m_options(std::move(options)) {}

SingleInstanceFacility::~SingleInstanceFacility() {
  try {
    stop();
  } catch (...) {
    // Only a failed allocation or lock gets here, before the socket is
    // removed: it stays, and the next launch finds it stale.
  }
  // stop() hands the thread on before anything in it can throw; were it to
  // throw earlier, the thread is woken and let go rather than left joinable.
  if (m_thread.joinable()) {
    if (m_listener) m_listener->wake();
    m_thread.detach();
  }
}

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
  RendezvousDirectory chosen =
      m_options.directory.empty() ? default_rendezvous_directory() : RendezvousDirectory{m_options.directory};
  if (chosen.origin == FolderOrigin::PrivateFallback) {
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
    auto outcome = hand_over(path, m_options.launch, m_options.exchange_timeout, lock_file);
    if (!outcome) return outcome.error();
    if (*outcome == HandOverOutcome::HandedOver) return InstanceRole::HandedOver;
  } else if (errno != ENOENT) {
    return Error{errno_error("cannot inspect " + path, errno).message};
  }

  auto bound = listen_on(path, m_handler, app, m_options.exchange_timeout);
  if (!bound) return bound.error();
  std::thread thread;
  try {
    thread = std::thread([listener = bound->listener] { listener->run(); });
  } catch (const std::system_error& e) {
    ::unlink(path.c_str());
    return Error{std::string("cannot start the single-instance listener: ") + e.what()};
  }
  std::lock_guard lock(m_mutex);
  m_bound = bound->file;
  m_listener = std::move(bound->listener);
  m_thread = std::move(thread);
  return InstanceRole::Running;
}

void SingleInstanceFacility::stop() {
  // The copies that may throw come first, so that nothing can unwind while
  // this function holds the listener's thread.
  std::string path;
  std::string lock_path;
  std::shared_ptr<InstanceListener> listener;
  std::thread thread;
  struct stat bound {};
  {
    std::lock_guard lock(m_mutex);
    path = m_socket_path;
    lock_path = m_lock_path;
    listener = std::move(m_listener);
    thread = std::move(m_thread);
    bound = m_bound;
  }
  if (!listener) return;
  listener->wake();
  end_thread(thread);
  // Remove the rendezvous only while it is still the one this instance
  // listens on (the same file, not just the same name); a launch that found
  // it stale may have replaced it. The lock keeps such a launch out
  // meanwhile; without it the socket stays, and the next launch finds it
  // stale.
  auto lock_file = take_lock(lock_path, m_options.lock_wait);
  if (!lock_file) return;
  struct stat on_disk {};
  if (::lstat(path.c_str(), &on_disk) == 0 && on_disk.st_dev == bound.st_dev &&
      on_disk.st_ino == bound.st_ino) {
    ::unlink(path.c_str());
  }
}

}  // namespace kesta::shell
