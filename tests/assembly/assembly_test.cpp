#include <gtest/gtest.h>

#include "assembly/assembly.h"
#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/headless/headless_platform.h"
#include "scripting/script_interface.h"

namespace kesta::assembly {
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

// What the table allows, the assembled shell performs: no allowed
// operation finds nothing to answer it.
TEST(Assembly, PerformsEveryOperationTheTableAllows) {
  platform::headless::HeadlessPlatform platform;
  platform::AppBuilder builder;
  assemble_app(builder, platform);
  auto scripts = builder.state<scripting::ScriptInterface>();
  ASSERT_TRUE(scripts);
  auto config = config::make_shell_config();
  ASSERT_TRUE(config);
  const auto table = config::build_permission_table(*config);
  ASSERT_FALSE(table.operations().empty());
  for (auto operation : table.operations()) EXPECT_TRUE(scripts->performs(operation)) << operation;
}

}  // namespace
}  // namespace kesta::assembly
