#pragma once

// The application menu: "Kesta" with Quit, and the standard Edit menu. Its
// handler sees every menu activation of the application, tray menus
// included, and either quits or reports the click to the backend.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/app.h"
#include "shell/shutdown.h"

namespace kesta::shell {

inline constexpr std::string_view QUIT_ITEM_ID = "quit";
inline constexpr std::string_view QUIT_ITEM_TEXT = "Quit Kesta";
inline constexpr std::string_view QUIT_SHORTCUT = "Primary+Q";
inline constexpr std::string_view APP_SUBMENU_TEXT = "Kesta";
inline constexpr std::string_view EDIT_SUBMENU_TEXT = "Edit";
inline constexpr std::string_view MENU_EVENT_PREFIX = "Menu event received: ";
inline constexpr std::string_view QUIT_LINE = "Quit menu item clicked (CMD+Q), shutting down gracefully...";

// Main thread, once while the application is built. Fails with the error of
// the first entry that cannot be created.
Result<platform::Menu> build_app_menu(platform::App& app);

// The identifier as the menu event line shows it: MenuId("...") with double
// quotes, backslashes and control characters escaped.
std::string describe_menu_id(std::string_view id);

// Main thread. An identifier containing "quit" stops the backend and ends
// the process with status 0 after EXIT_DELAY; any other is sent to the
// backend as "menu_click".
void handle_menu_event(platform::App& app, const platform::MenuEvent& event);

// The same with the stop's timing given, for tests.
void handle_menu_event_timed(platform::App& app, const platform::MenuEvent& event, const StopTiming& timing);

}  // namespace kesta::shell
