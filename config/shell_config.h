#pragma once

// The shell's configuration, fixed at build time. Nothing here is read from a
// file at run time and nothing changes while the shell runs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/colour.h"

namespace kesta::config {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
// The reverse-domain application identifier. The toolkit needs it before it
// starts (it names the window's X class and Wayland app id), before the rest
// of the configuration exists.
inline constexpr std::string_view APP_IDENTIFIER = "app.kesta";

// The scheme under which the shell serves its own content. Its pages count as
// local content when page scripts ask the shell for something.
inline constexpr std::string_view CONTENT_SCHEME = "kesta:";

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct Identity {
  std::string display_name;  // product name: window title and log file name
  std::string program_name;  // lower-case name of the shell program
  SemanticVersion version;
  std::string identifier;  // reverse-domain application identifier
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string initial_url;
  std::string title;
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool create_at_start = true;
  // macOS draws the title bar over the content and hides the title; other
  // desktops keep their own title bar and ignore these two.
  bool overlay_title_bar = true;
  bool hidden_title = true;
  // What the window and its web view show until the first page paints.
  std::optional<Rgb8> background;
};

struct WebContent {
  bool script_interface = true;
  // Path to content; empty, so the shell serves no application pages itself.
  std::vector<std::pair<std::string, std::string>> embedded_content;
  std::string content_security_policy;
  // The attribute that marks a page's drag areas: a press there moves the
  // window, a double click maximises or restores it.
  std::string drag_region_attribute;
  // What a window shows once its web process has ended unexpectedly twice
  // within a minute, instead of starting it a third time.
  std::string crash_page_url;
  // Every page built into the shell, as the data URLs a window loads: a
  // window may show them, and the permission table gives them nothing.
  std::vector<std::string> builtin_pages;
};

// 32 by 32 pixels of 8-bit red, green, blue and alpha, row by row.
struct Icon {
  static constexpr uint32_t SIZE = 32;
  std::span<const uint8_t> rgba;
  uint32_t width = SIZE;
  uint32_t height = SIZE;
};

struct Packaging {
  std::vector<std::string> icon_files;
  std::vector<std::string> packaged_executables;
};

struct ShellConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  WebContent web;
  std::string front_end_address;
  Packaging packaging;
  std::optional<Icon> default_window_icon;
};

// The content security policy, directive by directive, joined as the page
// header wants it.
std::string content_security_policy();

// Builds the compiled-in configuration. It can only fail if the build
// embedded a broken icon.
Result<ShellConfig> make_shell_config();

// The decoded default window icon, compiled in from icons/32x32.png.
std::span<const uint8_t> default_icon_rgba();

}  // namespace kesta::config
