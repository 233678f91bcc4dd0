#include "config/shell_config.h"

#include "pages/builtin_pages.h"

namespace kesta::config {

namespace {

constexpr uint8_t DEFAULT_ICON_RGBA[] = {
#include "default_icon_rgba.inc"
};
static_assert(sizeof(DEFAULT_ICON_RGBA) == Icon::SIZE * Icon::SIZE * 4,
              "icons/32x32.png must decode to 32x32 RGBA");

// The schemes of the channel that page scripts use to reach the shell and of
// local files served to pages; the shell's own content scheme is public.
constexpr std::string_view IPC_SCHEME = "kesta-ipc:";
constexpr std::string_view LOCAL_FILE_SCHEME = "kesta-file:";

}  // namespace

// The span views a static array, so it stays valid for the whole run and an Icon can hold it
// without owning pixels.
std::span<const uint8_t> default_icon_rgba() { return DEFAULT_ICON_RGBA; }

// The scheme constants carry their colon but no spaces, so the separators are appended by hand.
// The connect directive comes out as "connect-src 'self' kesta-ipc: kesta: ws: wss:; ". Leaving
// out a space would fuse two sources into one, and leaving out a semicolon would fuse two
// directives.
std::string content_security_policy() {
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "script-src 'self' 'unsafe-inline'; ";
  csp += "style-src 'self' 'unsafe-inline'; ";
  csp += "connect-src 'self' ";
  csp += IPC_SCHEME;
  csp += " ";
  csp += CONTENT_SCHEME;
  csp += " ws: wss:; ";
  csp += "img-src 'self' data: ";
  csp += LOCAL_FILE_SCHEME;
  csp += " ";
  csp += CONTENT_SCHEME;
  csp += "; ";
  csp += "font-src 'self' data:";
  return csp;
}

Result<ShellConfig> make_shell_config() {
  ShellConfig config;
  config.identity = Identity{
      .display_name = "Kesta",
      .program_name = "kesta",
      .version = SemanticVersion{0, 11, 1},
      .identifier = std::string(APP_IDENTIFIER),
      .authors = "",
      .description = "",
  };

  WindowConfig main_window;
  main_window.label = std::string(MAIN_WINDOW_LABEL);
  main_window.initial_url = std::string(pages::LOADING_PAGE_URL);
  main_window.title = "Kesta";
  main_window.width = 1680.0;
  main_window.height = 1050.0;
  main_window.min_width = 960.0;
  main_window.min_height = 640.0;
  // The loading page's own background, so that no other colour shows before
  // the page paints.
  main_window.background = oklch_to_srgb8(pages::PAGE_BACKGROUND);
  config.windows.push_back(std::move(main_window));

  config.web.script_interface = true;
  config.web.content_security_policy = content_security_policy();
  config.web.drag_region_attribute = std::string(pages::DRAG_MARKER_ATTRIBUTE);
  config.web.crash_page_url = std::string(pages::CRASH_PAGE_URL);
  // The failure page is not among them: it names the backend's path, and
  // only the shell itself sends a window there.
  config.web.builtin_pages = {std::string(pages::LOADING_PAGE_URL), std::string(pages::CRASH_PAGE_URL)};

  config.front_end_address = "http://localhost:4000/";

  config.packaging.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                 "icons/icon.icns", "icons/icon.ico"};
  config.packaging.packaged_executables = {"../backend_release/desktop"};

  auto rgba = default_icon_rgba();
  if (rgba.size() != Icon::SIZE * Icon::SIZE * 4) return Error{"the default window icon is not 32x32 RGBA"};
  config.default_window_icon = Icon{rgba, Icon::SIZE, Icon::SIZE};
  return config;
}

}  // namespace kesta::config
