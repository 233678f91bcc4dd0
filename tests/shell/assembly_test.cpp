#include <gtest/gtest.h>

#include "platform/headless/headless_platform.h"
#include "shell/assembly.h"

namespace kesta::shell {
namespace {

TEST(Assembly, RegistersTheShellInStartOrder) {
  platform::headless::HeadlessPlatform platform;
  platform::AppBuilder builder;
  assemble_app(builder, platform);
  // The single-instance facility comes first of all; the facilities start in
  // this order while the application is built. The script interface comes
  // after everything the shell itself registers.
  EXPECT_EQ(builder.registration_log(),
            (std::vector<std::string>{"facility:single-instance", "facility:shell", "facility:log",
                                      "facility:notification", "state", "menu-builder", "setup",
                                      "menu-handler", "window-handler", "state", "page-scripts"}));
}

}  // namespace
}  // namespace kesta::shell
