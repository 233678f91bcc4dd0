// Throughput, round trip and idle cost of the sidecar channel, against a
// peer in this process that reads as fast as it can. Every figure is printed
// next to its target; the throughput is a ratio against a plain loop that
// writes the same lines to a Unix socket in this same run.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/output_lines.h"
#include "base/unique_fd.h"
#include "channel/channel.h"
#include "channel/events.h"
#include "channel/json_lines.h"
#include "channel/line_splitter.h"
#include "channel/sender_slot.h"
#include "platform/headless/headless_platform.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kesta::UniqueFd;

constexpr int EVENTS = 200000;
constexpr int ROUND_TRIPS = 2000;
constexpr auto IDLE_TIME = 20s;

UniqueFd listen_at(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return fd;
}

// Reads lines from `fd` until `wanted` lines that begin with `prefix` have
// arrived; returns false at the end of the stream.
bool read_until(int fd, kesta::channel::LineSplitter& splitter, std::string_view prefix, int wanted) {
  int seen = 0;
  std::vector<char> buffer(1 << 16);
  while (seen < wanted) {
    ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count <= 0) return false;
    splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(count)), [&](std::string_view line) {
      if (line.starts_with(prefix)) ++seen;
      return true;
    });
  }
  return true;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string sample_event(int i) {
  return *kesta::channel::event_line("menu_click", nlohmann::json{{"id", "item-" + std::to_string(i)}});
}

// The reference: the same lines written by a plain loop, one write each.
double plain_loop_rate() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::exit(1);
  UniqueFd writer(pair[0]);
  UniqueFd reader(pair[1]);
  std::vector<std::string> lines;
  for (int i = 0; i < EVENTS; ++i) lines.push_back(sample_event(i) + "\n");
  std::thread peer([&] {
    kesta::channel::LineSplitter splitter;
    read_until(reader.get(), splitter, R"({"name")", EVENTS);
  });
  auto start = Clock::now();
  for (const auto& line : lines) kesta::write_all(writer.get(), line);
  peer.join();
  return EVENTS / seconds(Clock::now() - start);
}

}  // namespace

int main() {
  char folder_pattern[] = "/tmp/kesta-bench-XXXXXX";
  std::string folder = ::mkdtemp(folder_pattern);
  std::string path = folder + "/desktop_heartbeat_kesta.sock";
  UniqueFd listener = listen_at(path);

  auto app = kesta::platform::headless::HeadlessPlatform().build(kesta::platform::AppBuilder{}, {});
  if (!app) return 1;
  auto running = std::make_shared<std::atomic<bool>>(true);
  kesta::channel::ChannelOptions options;
  options.socket_path = [path] { return path; };
  options.running = running;
  options.print = [](std::string_view) {};
  kesta::channel::start_channel(*app, options);
  UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  while (!kesta::channel::CHANNEL_SENDER.has_producer()) std::this_thread::sleep_for(1ms);
  kesta::channel::LineSplitter splitter;

  // 1. Throughput.
  double reference = plain_loop_rate();
  std::vector<nlohmann::json> payloads;
  for (int i = 0; i < EVENTS; ++i) payloads.push_back(nlohmann::json{{"id", "item-" + std::to_string(i)}});
  std::thread reader([&] { read_until(peer.get(), splitter, R"({"name")", EVENTS); });
  auto start = Clock::now();
  for (auto& payload : payloads) kesta::channel::send_channel_event("menu_click", std::move(payload));
  reader.join();
  double channel_rate = EVENTS / seconds(Clock::now() - start);

  // 2. Round trip of an unknown command to its "error" event.
  std::vector<double> micros;
  const std::string command = "{\"type\":\"command\",\"name\":\"bench_unknown\"}\n";
  for (int i = 0; i < ROUND_TRIPS; ++i) {
    auto sent = Clock::now();
    kesta::write_all(peer.get(), command);
    if (!read_until(peer.get(), splitter, R"({"name":"error")", 1)) return 1;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  std::sort(micros.begin(), micros.end());
  double median = micros[micros.size() / 2];
  double p99 = micros[micros.size() * 99 / 100];

  // 3. Idle and connected: heartbeats only. The peer drains them in the
  // background, so its own small share is included in the figure.
  std::atomic<bool> idle_done{false};
  std::thread drain([&] {
    std::vector<char> buffer(4096);
    while (!idle_done.load()) {
      if (::read(peer.get(), buffer.data(), buffer.size()) <= 0) break;
    }
  });
  double cpu_before = process_cpu_seconds();
  auto idle_start = Clock::now();
  std::this_thread::sleep_for(IDLE_TIME);
  double cpu_share = (process_cpu_seconds() - cpu_before) / seconds(Clock::now() - idle_start) * 100.0;
  idle_done.store(true);
  running->store(false);
  ::shutdown(peer.get(), SHUT_RDWR);
  drain.join();

  std::printf("%-44s %14s %14s %10s\n", "measure", "value", "target", "ratio");
  std::printf("%-44s %11.0f/s %11.0f/s %10.2f  (>= 0.50 of the plain loop)\n",
              "events/s through send_channel_event", channel_rate, reference * 0.5, channel_rate / reference);
  std::printf("%-44s %11.0f/s\n", "events/s, plain loop on a Unix socket", reference);
  std::printf("%-44s %11.1fus %11.1fus %10.2f  (<= 1.00)\n", "unknown command round trip, median", median,
              100.0, median / 100.0);
  std::printf("%-44s %11.1fus %11.1fus %10.2f  (<= 1.00)\n", "unknown command round trip, p99", p99, 1000.0,
              p99 / 1000.0);
  std::printf("%-44s %12.3f%% %12.3f%% %10.2f  (<= 1.00)\n", "CPU idle and connected, 20 s", cpu_share, 0.5,
              cpu_share / 0.5);
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
  std::fflush(stdout);
  // The channel's threads are detached; the process ends them.
  std::_Exit(0);
}
