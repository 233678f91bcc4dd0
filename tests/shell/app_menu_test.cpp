#include <gtest/gtest.h>

#include <chrono>

#include "channel/channel.h"
#include "channel/outgoing_queue.h"
#include "channel/sender_slot.h"
#include "channel/tray.h"
#include "platform/headless/headless_platform.h"
#include "shell/app_menu.h"
#include "stdout_capture.h"

namespace kesta::shell {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using platform::MenuEntry;
using platform::StandardItem;
using platform::headless::HeadlessPlatform;
using testing_support::StdoutCapture;

// Short timings, so the quit path does not wait half a second per case.
const StopTiming FAST{.graceful_timeout = 50ms, .poll_interval = 5ms, .exit_delay = 30ms};

class AppMenu : public testing::Test {
 protected:
  void SetUp() override {
    platform::AppBuilder builder;
    builder.set_menu_builder(build_app_menu);
    // The lambda captures nothing: FAST has static storage, so it can be named here and outlives
    // the app.
    builder.add_menu_handler([](platform::App& app, const platform::MenuEvent& event) {
      handle_menu_event_timed(app, event, FAST);
    });
    auto app = HeadlessPlatform().build(std::move(builder), config::ShellConfig{});
    // A fatal failure here skips the test body, so no test dereferences an empty m_app; TearDown
    // still runs.
    ASSERT_TRUE(app) << app.error().message;
    m_app = std::move(*app);
    channel::CHANNEL_SENDER.fill(m_queue.producer);
  }
  void TearDown() override {
    // Emptied while m_queue still exists, as the queue is destroyed with the fixture only after
    // this.
    channel::CHANNEL_SENDER.empty();
    channel::CURRENT_TRAY.store(nullptr);
    // The quit path clears the process-wide flag; later cases start afresh.
    channel::CHANNEL_RUNNING.store(true);
  }

  platform::headless::HeadlessApp& headless() { return HeadlessPlatform::of(*m_app); }
  // Looks at the pending count first, so wait_and_take() is reached only when something is queued
  // and a test can also assert that nothing was sent.
  std::vector<std::string> sent() {
    if (m_queue.producer.pending() == 0) return {};
    return m_queue.consumer.wait_and_take();
  }

  // Declared before m_app, so the app is destroyed first and the queue outlives it.
  channel::OutgoingQueue m_queue = channel::make_outgoing_queue();
  platform::AppHandle m_app;
};

TEST_F(AppMenu, HasTheKestaAndEditSubmenus) {
  const auto& menu = headless().installed_menu();
  // Presence and sizes are asserted fatally because the lines below dereference and index.
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->entries.size(), 2u);

  const MenuEntry& app_menu = menu->entries[0];
  EXPECT_EQ(app_menu.kind, MenuEntry::Kind::Submenu);
  EXPECT_EQ(app_menu.text, "Kesta");
  EXPECT_TRUE(app_menu.enabled);
  ASSERT_EQ(app_menu.children.size(), 1u);
  const MenuEntry& quit = app_menu.children[0];
  EXPECT_EQ(quit.kind, MenuEntry::Kind::Item);
  EXPECT_EQ(quit.id, "quit");
  EXPECT_EQ(quit.text, "Quit Kesta");
  EXPECT_TRUE(quit.enabled);
  ASSERT_TRUE(quit.accelerator);
  EXPECT_TRUE(quit.accelerator->primary);
  EXPECT_FALSE(quit.accelerator->shift);
  EXPECT_FALSE(quit.accelerator->alt);
  EXPECT_EQ(quit.accelerator->key, "Q");

  const MenuEntry& edit = menu->entries[1];
  EXPECT_EQ(edit.kind, MenuEntry::Kind::Submenu);
  EXPECT_EQ(edit.text, "Edit");
  EXPECT_TRUE(edit.enabled);
  std::vector<StandardItem> items;
  for (const auto& entry : edit.children) {
    EXPECT_EQ(entry.kind, MenuEntry::Kind::Standard);
    EXPECT_TRUE(entry.text.empty()) << "standard items carry the platform's titles";
    items.push_back(entry.standard);
  }
  EXPECT_EQ(items, (std::vector<StandardItem>{StandardItem::Undo, StandardItem::Redo, StandardItem::Separator,
                                              StandardItem::Cut, StandardItem::Copy, StandardItem::Paste,
                                              StandardItem::SelectAll}));
}

struct QuitCase {
  std::string id;
  bool quits;
};

class QuitSubstring : public AppMenu, public testing::WithParamInterface<QuitCase> {};

// The match is case-sensitive and may sit anywhere: "xquit" and "tray_quit_now" quit, while
// "Quit", "qu it" and the empty identifier are passed on as ordinary clicks.
TEST_P(QuitSubstring, QuitsOnlyWhenTheIdentifierContainsLowerCaseQuit) {
  const auto& c = GetParam();
  StdoutCapture capture;
  auto started = std::chrono::steady_clock::now();
  // The checks below rely on the whole handler, exit delay included, having run when this call
  // returns.
  headless().fire_menu_event(c.id);
  auto took = std::chrono::steady_clock::now() - started;
  auto lines = capture.lines();

  std::string received = "Menu event received: MenuId(\"" + c.id + "\")";
  if (c.quits) {
    EXPECT_EQ(lines, (std::vector<std::string>{
                         received, "Quit menu item clicked (CMD+Q), shutting down gracefully..."}));
    EXPECT_EQ(headless().exit_status(), 0);
    EXPECT_FALSE(channel::CHANNEL_RUNNING.load()) << "the backend stop did not run";
    EXPECT_GE(took, FAST.exit_delay) << "the process ended before the exit delay";
    EXPECT_TRUE(sent().empty());
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{received});
    EXPECT_EQ(headless().exit_status(), std::nullopt);
    EXPECT_TRUE(channel::CHANNEL_RUNNING.load());
    // The json type keeps object keys sorted, so the dump has one fixed text; for "open" it is
    // {"name":"menu_click","payload":{"id":"open"},"type":"event"}.
    std::string expected =
        json{{"name", "menu_click"}, {"payload", {{"id", c.id}}}, {"type", "event"}}.dump();
    EXPECT_EQ(sent(), std::vector<std::string>{expected});
  }
}

INSTANTIATE_TEST_SUITE_P(Menu, QuitSubstring,
                         testing::Values(QuitCase{"quit", true}, QuitCase{"tray_quit_now", true},
                                         QuitCase{"quitter", true}, QuitCase{"xquit", true},
                                         QuitCase{"Quit", false}, QuitCase{"QUIT", false},
                                         QuitCase{"qu it", false}, QuitCase{"qui", false},
                                         QuitCase{"open", false}, QuitCase{"", false}));

struct EscapeCase {
  std::string id;
  std::string shown;
};

class MenuIdEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(MenuIdEscaping, PrintsTheIdentifierQuotedAndEscaped) {
  EXPECT_EQ(describe_menu_id(GetParam().id), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuIdEscaping,
    testing::Values(EscapeCase{"quit", R"(MenuId("quit"))"}, EscapeCase{"", R"(MenuId(""))"},
                    EscapeCase{"say \"hi\"", R"(MenuId("say \"hi\""))"},
                    EscapeCase{"a\\b", R"(MenuId("a\\b"))"},
                    EscapeCase{"l1\nl2\r\t", R"(MenuId("l1\nl2\r\t"))"},
                    EscapeCase{std::string("nul\0", 4), R"(MenuId("nul\0"))"},
                    EscapeCase{"\x01\x1b\x1f\x7f", R"(MenuId("\u{1}\u{1b}\u{1f}\u{7f}"))"},
                    EscapeCase{"c1\xC2\x85", R"(MenuId("c1\u{85}"))"},
                    EscapeCase{"'single' é 日 \xF0\x9F\x98\x80 /",
                               "MenuId(\"'single' é 日 \xF0\x9F\x98\x80 /\")"},
                    EscapeCase{"bad\xff", R"(MenuId("bad\u{fffd}"))"}));

TEST_F(AppMenu, IdentifierWithAQuoteIsSentUnchangedAsAJsonString) {
  StdoutCapture capture;
  headless().fire_menu_event("open \"é\"\\");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{R"(Menu event received: MenuId("open \"é\"\\"))"});
  EXPECT_EQ(sent(), std::vector<std::string>{
                        R"({"name":"menu_click","payload":{"id":"open \"é\"\\"},"type":"event"})"});
}

// With a tray set, one fired event queues two messages with the same payload, in this order;
// without one, only menu_click is sent.
TEST_F(AppMenu, TraySelectionSendsMenuClickAndThenTrayMenuClick) {
  channel::set_tray(*m_app, json{{"items", {{{"label", "No id"}}, {{"id", "tray_quit"}}}}});
  StdoutCapture capture;
  headless().fire_menu_event("item");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"({"name":"menu_click","payload":{"id":"item"},"type":"event"})",
                        R"({"name":"tray_menu_click","payload":{"id":"item"},"type":"event"})"}));
  EXPECT_EQ(headless().exit_status(), std::nullopt);
}

}  // namespace
}  // namespace kesta::shell
