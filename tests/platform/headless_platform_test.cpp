/*
 * Takes an app on the headless platform through its life and checks the order in which its
 * handlers run. Each test registers handlers on an AppBuilder, builds the app from a one-window
 * configuration and then drives it through the object that HeadlessPlatform::of returns. The
 * handlers append to a local list, which is compared as a whole, so a missing, extra or misplaced
 * event fails the test. They capture that list by reference, so it is declared before the app.
 */
#include <gtest/gtest.h>

#include "platform/headless/headless_platform.h"

namespace kesta::platform::headless {
namespace {

// The label "main" is the one the tests pass to close_window and navigate.
config::ShellConfig one_window_config() {
  config::ShellConfig config;
  config::WindowConfig window;
  window.label = "main";
  window.initial_url = "data:text/html;base64,";
  config.windows.push_back(window);
  return config;
}

TEST(HeadlessApp, SetupRunsAfterTheWindowExistsAndBeforeReady) {
  HeadlessPlatform platform;
  AppBuilder builder;
  std::vector<std::string> seen;
  // The number of windows is recorded inside the handler, so "setup windows=1" proves that the
  // window existed at that moment.
  builder.set_setup([&](App& app) {
    auto labels = HeadlessPlatform::of(app).window_labels();
    seen.push_back("setup windows=" + std::to_string(labels.size()));
  });
  auto app = platform.build(std::move(builder), one_window_config());
  ASSERT_TRUE(app);
  auto& headless = HeadlessPlatform::of(**app);
  headless.start([&](App&, RunEvent& event) {
    if (event.kind() == RunEventKind::Ready) seen.push_back("ready");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"setup windows=1", "ready"}));
}

TEST(HeadlessApp, ClosingTheLastWindowRaisesAnExitRequestThatCanBePrevented) {
  HeadlessPlatform platform;
  AppBuilder builder;
  std::vector<std::string> seen;
  builder.add_window_event_handler([&](const WindowRef& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested) seen.push_back("close " + window.label);
  });
  auto app = platform.build(std::move(builder), one_window_config());
  ASSERT_TRUE(app);
  auto& headless = HeadlessPlatform::of(**app);
  headless.start([&](App&, RunEvent& event) {
    if (event.kind() == RunEventKind::ExitRequested) {
      seen.push_back("exit requested");
      // Without this call an Exit event could follow and add "exit" to the list. The window stays
      // closed all the same.
      event.prevent_exit();
    }
    if (event.kind() == RunEventKind::Exit) seen.push_back("exit");
  });
  headless.close_window("main");
  headless.pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"close main", "exit requested"}));
  EXPECT_TRUE(headless.window_labels().empty());
  EXPECT_FALSE(headless.navigate("main", "http://127.0.0.1:1")) << "the window is gone";
}

TEST(HeadlessApp, MenuEventsReachHandlersInRegistrationOrderAndTraysJoinTheList) {
  HeadlessPlatform platform;
  AppBuilder builder;
  std::vector<std::string> seen;
  builder.add_menu_handler([&](App&, const MenuEvent& e) { seen.push_back("app " + e.id); });
  auto app = platform.build(std::move(builder), one_window_config());
  ASSERT_TRUE(app);
  auto& headless = HeadlessPlatform::of(**app);
  {
    // The block bounds the life of the tray handle: "a" is fired while it exists, "b" after it has
    // been destroyed.
    TraySpec spec;
    spec.id = "t";
    spec.handler = [&](App&, const MenuEvent& e) { seen.push_back("tray " + e.id); };
    auto tray = (*app)->create_tray(std::move(spec));
    ASSERT_TRUE(tray);
    headless.fire_menu_event("a");
  }
  headless.fire_menu_event("b");  // the tray is gone, and its handler with it
  EXPECT_EQ(seen, (std::vector<std::string>{"app a", "tray a", "app b"}));
  // The entry outlives the handle and is only marked as no longer alive.
  ASSERT_EQ(headless.trays().size(), 1u);
  EXPECT_FALSE(headless.trays()[0]->alive);
}

}  // namespace
}  // namespace kesta::platform::headless
