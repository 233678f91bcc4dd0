// Shows one of the built-in pages in the GTK platform's main window, so that
// end-to-end tests can look at a page that the program itself shows only
// after a long wait (the failure page appears after 120 seconds).
//
//   gtk_show_page loading|failure|<url>
//
// The window is the configured main window with only its first page
// changed. The program ends on SIGTERM or when the window is closed.

#include <cstdio>
#include <string>

#include "config/shell_config.h"
#include "pages/builtin_pages.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  using namespace kesta;
  if (argc != 2) {
    std::fprintf(stderr, "usage: gtk_show_page loading|failure|<url>\n");
    return 2;
  }
  std::string which = argv[1];
  std::string url = which == "loading"   ? std::string(pages::LOADING_PAGE_URL)
                    : which == "failure" ? pages::failure_page_url("/opt/kesta/desktop")
                                         : which;

  platform::gtk::GtkPlatform gtk{std::string(config::APP_IDENTIFIER)};
  auto config = config::make_shell_config();
  if (!config) {
    std::fprintf(stderr, "configuration: %s\n", config.error().message.c_str());
    return 1;
  }
  for (auto& window : config->windows) window.initial_url = url;
  auto app = gtk.build(platform::AppBuilder{}, std::move(*config));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().message.c_str());
    return 1;
  }
  (*app)->run([](platform::App&, platform::RunEvent& event) {
    if (event.kind() == platform::RunEventKind::Ready) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  });
  return 0;
}
