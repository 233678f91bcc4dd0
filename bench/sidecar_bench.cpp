// The backend sidecar's timing, measured in one run on the headless
// platform with the real constants:
//   (a) from the backend starting to listen to the navigation request,
//       20 runs, against the one-pause bound (200 ms; target 210 ms at p95);
//   (b) from an exit request to the process exit with a backend that obeys
//       SIGTERM, against 750 ms (the 500 ms exit delay plus two probe cycles);
//   (c) the CPU time of a 10 s wait for a backend that never listens,
//       against 1% of one core.
// Each row prints the measurement, the bound and their ratio (below 1 is
// within the bound).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "config/shell_config.h"
#include "platform/child_process.h"
#include "platform/headless/headless_platform.h"
#include "shell/shutdown.h"
#include "sidecar/port.h"
#include "sidecar/readiness.h"
#include "state/app_state.h"

namespace {

using namespace kesta;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

std::shared_ptr<platform::headless::HeadlessApp> make_app() {
  platform::AppBuilder builder;
  builder.manage(std::make_shared<state::AppState>());
  platform::headless::HeadlessPlatform platform;
  auto config = config::make_shell_config();
  if (!config) return nullptr;
  auto app = platform.build(std::move(builder), std::move(*config));
  if (!app) return nullptr;
  auto headless = std::static_pointer_cast<platform::headless::HeadlessApp>(*app);
  headless->start(nullptr);
  return headless;
}

UniqueFd listen_on(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0) {
    return UniqueFd();
  }
  return fd;
}

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void row(const char* name, double measured, double bound, const char* unit) {
  std::printf("%-44s %10.1f %s %10.1f %s %8.3f\n", name, measured, unit, bound, unit, measured / bound);
}

// The bench's own listeners play the backend's, with the real check of who
// holds the port.
sidecar::ListenerVerdict this_process_is_the_backend(platform::App&, uint16_t port) {
  return sidecar::process_tree_holds_port(static_cast<uint32_t>(::getpid()), port);
}

// (a) Latency from listen() to the navigation (taken as the channel start,
// which follows the navigation request at once).
std::vector<double> readiness_latencies(int runs) {
  std::vector<double> out;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> offset(250, 650);
  for (int i = 0; i < runs; ++i) {
    auto app = make_app();
    uint16_t port = sidecar::free_loopback_port().value_or(0);
    std::atomic<int64_t> channel_at{0};
    std::thread waiter([&] {
      sidecar::wait_for_server(
          app, port, [&](platform::AppHandle) { channel_at = Clock::now().time_since_epoch().count(); },
          this_process_is_the_backend);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(offset(random)));
    auto listening_at = Clock::now();
    UniqueFd listener = listen_on(port);
    waiter.join();
    out.push_back(Ms(Clock::time_point(Clock::duration(channel_at.load())) - listening_at).count());
  }
  return out;
}

// (b) From the exit request to the recorded process exit.
double quit_to_exit_ms() {
  auto app = make_app();
  platform::Command command(KESTA_STANDIN);
  command.env("STANDIN_NEVER_LISTEN", "1");
  auto spawned = command.spawn();
  if (!spawned) return -1;
  // Let the stand-in reach its main loop, as a running backend would be.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  uint32_t pid = spawned->child.pid();
  app->state<state::AppState>()->store(state::SidecarProcess(pid, std::move(spawned->child)));
  platform::RunEvent event(platform::RunEventKind::ExitRequested);
  auto start = Clock::now();
  shell::handle_run_event(*app, event);
  app->wait_for_exit(std::chrono::seconds(10));
  return Ms(Clock::now() - start).count();
}

// (c) CPU time spent while waiting `seconds` for a port nobody listens on.
double waiting_cpu_ms(std::chrono::milliseconds wait) {
  auto app = make_app();
  uint16_t port = sidecar::free_loopback_port().value_or(0);
  double before = cpu_ms();
  sidecar::wait_for_server(
      app, port, [](platform::AppHandle) {}, this_process_is_the_backend,
      sidecar::ReadinessTiming{wait, sidecar::PROBE_INTERVAL});
  return cpu_ms() - before;
}

}  // namespace

int main() {
  // The shell's lines go to the benchmark's output; keep them apart.
  std::printf("# running (a) 20 readiness waits, (b) one quit, (c) a 10 s wait...\n");
  std::fflush(stdout);
  auto latencies = readiness_latencies(20);
  double quit = quit_to_exit_ms();
  double cpu = waiting_cpu_ms(std::chrono::seconds(10));

  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    auto index = static_cast<size_t>(std::lround(p * static_cast<double>(latencies.size() - 1)));
    return latencies[index];
  };
  std::printf("\n%-44s %13s %13s %8s\n", "measurement", "value", "bound", "ratio");
  row("(a) listen -> navigation, p50", percentile(0.5), 200.0, "ms");
  row("(a) listen -> navigation, p95", percentile(0.95), 200.0, "ms");
  row("(a) listen -> navigation, p95 vs target", percentile(0.95), 210.0, "ms");
  row("(a) listen -> navigation, max", latencies.back(), 200.0, "ms");
  row("(b) exit request -> exit, obeying backend", quit, 750.0, "ms");
  row("(c) CPU during a 10 s wait (1% of a core)", cpu, 100.0, "ms");
  return 0;
}
