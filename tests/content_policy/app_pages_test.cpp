// Which pages are the app's: those that get the bridge, and the origins the
// shell sent its windows to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_policy/app_origins.h"
#include "content_policy/bridge_pages.h"

namespace kesta::content_policy {
namespace {

TEST(BridgePages, TheBackendAndLocalContentGetTheBridgeUnlessTheInterfaceIsOff) {
  config::ShellConfig config = *config::make_shell_config();
  EXPECT_EQ(bridge_pages(config),
            (std::vector<std::string>{"http://localhost/*", "http://127.0.0.1/*", "kesta://*/*"}));
  config.web.script_interface = false;
  EXPECT_TRUE(bridge_pages(config).empty());
}

TEST(AppOrigins, KeepsEachHttpOriginTheShellSentAWindowToOnce) {
  AppOrigins origins;
  for (const char* url :
       {"http://127.0.0.1:33343/", "http://127.0.0.1:33343/next?x=1", "HTTP://127.0.0.1:40000",
        "data:text/html;base64,", "kesta://localhost/index.html", "about:blank"}) {
    origins.record_shell_destination(url);
  }
  EXPECT_EQ(origins.origins(),
            (std::vector<std::string>{"http://127.0.0.1:33343", "http://127.0.0.1:40000"}));
}

}  // namespace
}  // namespace kesta::content_policy
