#include "shell/app_menu.h"

#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/output_lines.h"
#include "base/utf8.h"
#include "channel/events.h"

namespace kesta::shell {

namespace {

using platform::StandardItem;

void append_code_point_escape(std::string& out, uint32_t code_point) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "\\u{%x}", static_cast<unsigned>(code_point));
  out += buffer;
}

}  // namespace

Result<platform::Menu> build_app_menu(platform::App&) {
  auto quit = platform::make_menu_item(std::string(QUIT_ITEM_ID), std::string(QUIT_ITEM_TEXT),
                                       platform::Availability::Enabled, QUIT_SHORTCUT);
  if (!quit) return quit.error();
  auto app_submenu = platform::make_submenu(std::string(APP_SUBMENU_TEXT), platform::Availability::Enabled,
                                            {std::move(*quit)});
  if (!app_submenu) return app_submenu.error();

  std::vector<platform::MenuEntry> edit_items;
  for (StandardItem item :
       {StandardItem::Undo, StandardItem::Redo, StandardItem::Separator, StandardItem::Cut,
        StandardItem::Copy, StandardItem::Paste, StandardItem::SelectAll}) {
    edit_items.push_back(platform::make_standard_item(item));
  }
  auto edit_submenu = platform::make_submenu(std::string(EDIT_SUBMENU_TEXT), platform::Availability::Enabled,
                                             std::move(edit_items));
  if (!edit_submenu) return edit_submenu.error();

  return platform::make_menu({std::move(*app_submenu), std::move(*edit_submenu)});
}

std::string describe_menu_id(std::string_view id) {
  std::string out = "MenuId(\"";
  size_t at = 0;
  while (at < id.size()) {
    const Utf8Step step = read_utf8(id, at);
    if (!step.valid) {
      // Not UTF-8: shown as the replacement character, as a lossy decoding
      // would show it.
      append_code_point_escape(out, 0xFFFD);
      ++at;
      continue;
    }
    const char32_t code_point = step.code_point;
    switch (code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // C0 controls, DEL and the C1 controls.
        if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
          append_code_point_escape(out, code_point);
        } else {
          out.append(id.substr(at, step.length));
        }
    }
    at += step.length;
  }
  out += "\")";
  return out;
}

void handle_menu_event(platform::App& app, const platform::MenuEvent& event) {
  handle_menu_event_timed(app, event, StopTiming{});
}

void handle_menu_event_timed(platform::App& app, const platform::MenuEvent& event, const StopTiming& timing) {
  std::string line(MENU_EVENT_PREFIX);
  line += describe_menu_id(event.id);
  print_line(line);

  // Matches the quit id anywhere inside the event's id, so an item whose id merely contains it
  // also ends the application. Choose new item ids with that in mind.
  if (event.id.find(QUIT_ITEM_ID) != std::string::npos) {
    print_line(QUIT_LINE);
    // The backend is stopped before the exit, while this process is still there to do it.
    kill_sidecar(app, timing);
    // The main thread waits here on purpose: no other event is handled
    // between the backend's stop and the end of the process.
    std::this_thread::sleep_for(timing.exit_delay);
    app.exit_process(0);
    // Keeps a quit from also being sent as a click should exit_process() return.
    return;
  }
  // Sends the id as it is; the escaped form is for the printed line only.
  channel::send_channel_event("menu_click", nlohmann::json{{"id", event.id}});
}

}  // namespace kesta::shell
