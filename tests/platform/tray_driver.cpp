// Drives IndicatorTray for tray_test.py: reads one JSON request per line on
// standard input and answers with one JSON line per result on standard
// output, all on the GTK main thread.
//
//   {"op":"create","id":"kesta_tray","tooltip":"Tip","icon":"default",
//    "items":[{"id":"open","text":"Open","enabled":true}]}
//       -> {"event":"created","tray":1,"icon_path":"..."} or {"event":"error","message":"..."}
//   {"op":"release","tray":1}   -> {"event":"released","tray":1}
//   {"op":"page","bus_id":"kesta_page_1","items":[{"id":3,"text":"Open","kind":"check"}]}
//       -> {"event":"created","tray":1,...}: a page's tray with that menu
//   {"op":"page_menu","tray":1,"items":[...]}       -> {"event":"menu_set","tray":1}
//   {"op":"page_folder","tray":1,"folder":"/..."}   -> {"event":"folder_set"} or an error
//   {"op":"ping"}               -> {"event":"pong"}
//   {"op":"quit"}               -> ends the program with status 0
// A menu selection prints {"event":"activate","tray":1,"id":"open"}; on a
// page's tray {"event":"page_item","tray":1,"id":3}, and the icon's own
// activation {"event":"page_clicked","tray":1}.
//
// "icon" is "default" (the compiled-in window icon), "none", or "short" (a
// pixel buffer of the wrong size).

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/output_lines.h"
#include "config/shell_config.h"
#include "driver_protocol.h"
#include "platform/gtk/gtk_page_tray.h"
#include "platform/gtk/indicator_tray.h"
#include "platform/menu.h"

namespace {

using kesta::platform::gtk::IndicatorTray;
using nlohmann::json;

const uint8_t SHORT_ICON[16] = {};

struct Driver {
  std::map<int, std::unique_ptr<IndicatorTray>> trays;
  std::map<int, std::unique_ptr<kesta::platform::PageTray>> page_trays;
  int next_tray = 1;
  GMainLoop* loop = nullptr;
};

using kesta::test::emit;

void create_tray(Driver& driver, const json& request) {
  kesta::platform::TraySpec spec;
  spec.id = request.value("id", "kesta_tray");
  if (request.contains("tooltip")) spec.tooltip = request["tooltip"].get<std::string>();
  std::string icon = request.value("icon", "default");
  if (icon == "default") {
    spec.icon = kesta::config::Icon{kesta::config::default_icon_rgba()};
  } else if (icon == "short") {
    spec.icon = kesta::config::Icon{std::span<const uint8_t>(SHORT_ICON, sizeof SHORT_ICON)};
  }
  for (const auto& item : request.value("items", json::array())) {
    kesta::platform::MenuEntry entry;
    entry.kind = kesta::platform::MenuEntry::Kind::Item;
    entry.id = item.value("id", "");
    entry.text = item.value("text", "");
    entry.enabled = item.value("enabled", true);
    spec.items.push_back(std::move(entry));
  }
  int number = driver.next_tray++;
  auto tray = IndicatorTray::create(spec, [number](std::string id) {
    emit({{"event", "activate"}, {"tray", number}, {"id", id}});
  });
  if (!tray) {
    emit({{"event", "error"}, {"message", tray.error().message}});
    return;
  }
  emit({{"event", "created"}, {"tray", number}, {"icon_path", (*tray)->icon_path()}});
  driver.trays[number] = std::move(*tray);
}

kesta::platform::PageMenu page_menu(const json& request) {
  kesta::platform::PageMenu menu;
  for (const auto& item : request.value("items", json::array())) {
    kesta::platform::PageMenuItem entry;
    entry.id = item.value("id", uint64_t{0});
    entry.text = item.value("text", "");
    if (item.value("kind", "") == "check") entry.kind = kesta::platform::PageMenuItem::Kind::check;
    menu.items.push_back(std::move(entry));
  }
  return menu;
}

void set_page_menu(Driver& driver, int number, const json& request) {
  driver.page_trays.at(number)->set_menu(page_menu(request), [number](uint64_t id) {
    emit({{"event", "page_item"}, {"tray", number}, {"id", id}});
  });
}

void create_page_tray(Driver& driver, const json& request) {
  int number = driver.next_tray++;
  kesta::platform::PageTraySpec spec;
  spec.on_clicked = [number] { emit({{"event", "page_clicked"}, {"tray", number}}); };
  auto tray =
      kesta::platform::gtk::GtkPageTray::create(request.value("bus_id", "kesta_page_1"), std::move(spec));
  if (!tray) {
    emit({{"event", "error"}, {"message", tray.error().message}});
    return;
  }
  driver.page_trays[number] = std::move(*tray);
  set_page_menu(driver, number, request);
  emit({{"event", "created"}, {"tray", number}});
}

void handle_request(Driver& driver, const std::string& line) {
  json request = json::parse(line);
  std::string op = request.at("op");
  if (op == "create") {
    create_tray(driver, request);
  } else if (op == "page") {
    create_page_tray(driver, request);
  } else if (op == "page_menu") {
    set_page_menu(driver, request.at("tray"), request);
    emit({{"event", "menu_set"}, {"tray", request.at("tray")}});
  } else if (op == "page_folder") {
    auto moved =
        driver.page_trays.at(request.at("tray"))->set_icon_folder(request.at("folder").get<std::string>());
    if (moved) {
      emit({{"event", "folder_set"}});
    } else {
      emit({{"event", "error"}, {"message", moved.error().message}});
    }
  } else if (op == "release") {
    int number = request.at("tray");
    driver.trays.erase(number);
    driver.page_trays.erase(number);
    emit({{"event", "released"}, {"tray", number}});
  } else if (op == "ping") {
    emit({{"event", "pong"}});
  } else if (op == "quit") {
    g_main_loop_quit(driver.loop);
  } else {
    emit({{"event", "bad_request"}, {"op", op}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Like the program, whose notification facility keeps the session bus
  // open: a released tray must leave the bus while the connection stays.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  Driver driver;
  driver.loop = g_main_loop_new(nullptr, FALSE);
  kesta::test::RequestReader requests(driver.loop,
                                      [&](const std::string& line) { handle_request(driver, line); });
  emit({{"event", "ready"}});
  g_main_loop_run(driver.loop);
  driver.trays.clear();
  driver.page_trays.clear();
  // Let the bus see the last trays go before the process ends.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(driver.loop);
  if (bus) g_object_unref(bus);
  return 0;
}
