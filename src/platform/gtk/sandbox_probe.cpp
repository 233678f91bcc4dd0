#include "platform/gtk/sandbox_probe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

namespace {

// The bubblewrap that Debian's WebKitGTK runs. A program found through PATH
// could differ from it, and the answer would then say nothing about WebKit's.
constexpr const char* BWRAP = "/usr/bin/bwrap";

// The namespaces WebKit gives a sandboxed web process: its own mounts,
// processes, network and host name, and a user namespace where one is
// needed to get them. It keeps the host's IPC namespace (the X server's
// shared memory needs it), so the probe does not ask for one either.
constexpr const char* PROBE_ARGUMENTS[] = {BWRAP,
                                           "--ro-bind",
                                           "/",
                                           "/",
                                           "--unshare-user-try",
                                           "--unshare-pid",
                                           "--unshare-net",
                                           "--unshare-uts",
                                           "--unshare-cgroup-try",
                                           "--die-with-parent",
                                           "--",
                                           "/usr/bin/true",
                                           nullptr};

// Main thread only, so a plain flag serves.
bool DEFAULT_CONTEXT_PREPARED = false;

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::unique_ptr<SandboxProbe> SandboxProbe::start() {
  if (!g_file_test(BWRAP, G_FILE_TEST_IS_EXECUTABLE)) return nullptr;
  GPid pid = 0;
  int standard_error = -1;
  GErrorPtr error;
  // The child is reaped here, by its own pid, not by a GLib child watch.
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<gchar**>(PROBE_ARGUMENTS), nullptr,
          GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
          nullptr, nullptr, &pid, nullptr, nullptr, &standard_error, error.out())) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_DEBUG, "cannot run %s: %s", BWRAP, error.message());
    return nullptr;
  }
  return std::make_unique<SandboxProbe>(Key{}, pid, UniqueFd(standard_error));
}

SandboxProbe::SandboxProbe(Key, pid_t pid, UniqueFd standard_error)
    : m_pid(pid), m_standard_error(std::move(standard_error)) {}

SandboxProbe::~SandboxProbe() {
  if (!m_finished) wait_for(m_pid);
}

SandboxCheck SandboxProbe::finish() {
  std::string said = read_all(m_standard_error.get());
  m_standard_error.reset();
  const int status = wait_for(m_pid);
  m_finished = true;
  GErrorPtr exit_error;
  if (g_spawn_check_wait_status(status, exit_error.out())) return {true, {}};
  said = first_line(said);
  return {false, said.empty() ? std::string(BWRAP) + " failed: " + exit_error.message() : said};
}

std::unique_ptr<SandboxProbe> start_default_context_check() {
  return DEFAULT_CONTEXT_PREPARED ? nullptr : SandboxProbe::start();
}

void prepare_default_web_context(WebEngine& engine, std::unique_ptr<SandboxProbe> probe) {
  if (DEFAULT_CONTEXT_PREPARED) return;
  DEFAULT_CONTEXT_PREPARED = true;
  if (!probe) probe = SandboxProbe::start();
  SandboxCheck check = probe ? probe->finish()
                             : SandboxProbe::failed_to_start(g_file_test(BWRAP, G_FILE_TEST_EXISTS)
                                                                 ? std::string("cannot run ") + BWRAP
                                                                 : std::string(BWRAP) + " is missing");
  engine.apply_sandbox(check);
}

}  // namespace kesta::platform::gtk
