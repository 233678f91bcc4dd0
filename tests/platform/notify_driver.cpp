// Drives DbusNotificationFacility for notify_test.py: one JSON request per
// line on standard input, one JSON answer per line on standard output. The
// GLib main loop runs on the main thread, as in the program.
//
//   {"op":"start","then_show":[{"title":"T","body":"B"}],"capabilities_timeout_ms":300}
//       makes and starts the facility (the timeout is optional) and shows the
//       given notifications before the main loop has had a chance to deliver
//       the bus -> {"event":"started","micros":[...]}
//   {"op":"show","title":"T","body":"B"}   -> {"event":"shown","micros":N}
//   {"op":"show_threads","threads":4,"count":25}
//       each thread k shows "k-0" .. "k-(count-1)" with body "body k-i"
//       -> {"event":"shown_threads","max_micros":N}
//   {"op":"ping"} -> {"event":"pong"}      {"op":"quit"} -> ends with status 0
// "micros" is how long each show() call took.
//
// A page's notifications: with "follow":true in "start", the server's
// reports arrive as {"event":"action","id":N,"action":"a"},
// {"event":"closed","id":N,"reason":R} (R as the protocol numbers it) and
// {"event":"server_gone"}, whenever they come.
//   {"op":"send","title":"T","body":"B","actions":[["id","Title"],...]}
//       -> {"event":"answered","id":N} or {"event":"answered","error":"..."}
//   {"op":"close","id":N} -> {"event":"closing"}

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/output_lines.h"
#include "config/shell_config.h"
#include "driver_protocol.h"
#include "platform/gtk/dbus_notifications.h"
#include "platform/headless/headless_platform.h"

namespace {

using kesta::platform::gtk::DbusNotificationFacility;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Driver {
  std::shared_ptr<DbusNotificationFacility> facility;
  kesta::platform::AppHandle app;
  GMainLoop* loop = nullptr;
};

using kesta::test::emit;

long long timed_show(DbusNotificationFacility& facility, std::string title, std::string body) {
  auto begin = Clock::now();
  facility.show(std::move(title), std::move(body));
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
}

void start(Driver& driver, const json& request) {
  // The headless application only supplies the App that start() expects;
  // the facility itself works on the GLib main loop of this thread.
  auto timeout = std::chrono::milliseconds(
      request.value("capabilities_timeout_ms", DbusNotificationFacility::CAPABILITIES_TIMEOUT.count()));
  driver.facility =
      std::make_shared<DbusNotificationFacility>(std::string(kesta::config::APP_IDENTIFIER), timeout);
  kesta::platform::AppBuilder builder;
  builder.register_facility("notification", driver.facility);
  kesta::platform::headless::HeadlessPlatform platform;
  auto app = platform.build(std::move(builder), kesta::config::ShellConfig{});
  if (!app) {
    emit({{"event", "error"}, {"message", app.error().message}});
    return;
  }
  driver.app = *app;
  if (request.value("follow", false)) {
    kesta::platform::NotificationSignals signals;
    signals.action_invoked = [](uint32_t id, const std::string& action) {
      emit({{"event", "action"}, {"id", id}, {"action", action}});
    };
    signals.closed = [](uint32_t id, kesta::platform::NotificationCloseReason reason) {
      emit({{"event", "closed"}, {"id", id}, {"reason", static_cast<uint32_t>(reason)}});
    };
    signals.server_gone = [] { emit({{"event", "server_gone"}}); };
    driver.facility->set_signals(std::move(signals));
  }
  json micros = json::array();
  for (const auto& note : request.value("then_show", json::array())) {
    micros.push_back(timed_show(*driver.facility, note.at("title"), note.at("body")));
  }
  emit({{"event", "started"}, {"micros", micros}});
}

void show_from_threads(Driver& driver, int threads, int count) {
  std::vector<long long> slowest(static_cast<size_t>(threads), 0);
  {
    std::vector<std::jthread> workers;
    for (int k = 0; k < threads; ++k) {
      workers.emplace_back([&driver, &slowest, k, count] {
        for (int i = 0; i < count; ++i) {
          std::string name = std::to_string(k) + "-" + std::to_string(i);
          long long took = timed_show(*driver.facility, name, "body " + name);
          slowest[static_cast<size_t>(k)] = std::max(slowest[static_cast<size_t>(k)], took);
        }
      });
    }
  }
  emit({{"event", "shown_threads"}, {"max_micros", *std::max_element(slowest.begin(), slowest.end())}});
}

void handle_request(Driver& driver, const std::string& line) {
  json request = json::parse(line);
  std::string op = request.at("op");
  if (op != "start" && op != "ping" && op != "quit" && !driver.facility) {
    emit({{"event", "bad_request"}, {"message", "start the facility first"}});
  } else if (op == "start") {
    start(driver, request);
  } else if (op == "show") {
    emit({{"event", "shown"},
          {"micros", timed_show(*driver.facility, request.at("title"), request.at("body"))}});
  } else if (op == "send") {
    kesta::platform::PageNotification note{request.at("title"), request.at("body"), {}};
    for (const auto& action : request.value("actions", json::array())) {
      note.actions.push_back({action.at(0), action.at(1)});
    }
    driver.facility->send(std::move(note), [](kesta::Result<uint32_t> answer) {
      if (answer) {
        emit({{"event", "answered"}, {"id", *answer}});
      } else {
        emit({{"event", "answered"}, {"error", answer.error().message}});
      }
    });
  } else if (op == "close") {
    driver.facility->close(request.at("id"));
    emit({{"event", "closing"}});
  } else if (op == "show_threads") {
    show_from_threads(driver, request.at("threads"), request.at("count"));
  } else if (op == "ping") {
    emit({{"event", "pong"}});
  } else if (op == "quit") {
    g_main_loop_quit(driver.loop);
  } else {
    emit({{"event", "bad_request"}, {"op", op}});
  }
}

}  // namespace

int main() {
  Driver driver;
  driver.loop = g_main_loop_new(nullptr, FALSE);
  {
    kesta::test::RequestReader requests(driver.loop,
                                        [&](const std::string& line) { handle_request(driver, line); });
    emit({{"event", "ready"}});
    g_main_loop_run(driver.loop);
  }
  driver.app.reset();
  driver.facility.reset();
  // Let pending bus callbacks finish with the facility gone.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  g_main_loop_unref(driver.loop);
  return 0;
}
