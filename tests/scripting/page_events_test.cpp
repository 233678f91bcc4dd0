#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "platform/desktop_theme.h"
#include "platform/headless/headless_platform.h"
#include "scripting/events/page_events.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;

using Json = nlohmann::json;
using headless::HeadlessApp;

constexpr const char* BACKEND = "http://127.0.0.1:4123/app";
constexpr const char* LOCAL = "http://localhost:4000/";

TEST(EventSubscriptions, OneDocumentsSubscriptionsAreItsOwn) {
  EventSubscriptions subscriptions;
  const uint64_t a1 = *subscriptions.add("main", "doc-a", "ping");
  const uint64_t a2 = *subscriptions.add("main", "doc-a", "ping");
  const uint64_t b = *subscriptions.add("second", "doc-b", "ping");
  const uint64_t other_event = *subscriptions.add("main", "doc-a", "pong");

  auto everyone = subscriptions.recipients("ping", std::nullopt);
  ASSERT_EQ(everyone.size(), 2u);
  EXPECT_EQ(everyone[0].document, "doc-a");
  EXPECT_EQ(everyone[0].ids, (std::vector<uint64_t>{a1, a2}));
  EXPECT_EQ(everyone[1].ids, std::vector<uint64_t>{b});
  auto second_only = subscriptions.recipients("ping", std::string("second"));
  ASSERT_EQ(second_only.size(), 1u);
  EXPECT_EQ(second_only[0].label, "second");

  // Another document, or the same document's identifier in another window,
  // cancels nothing.
  EXPECT_FALSE(subscriptions.remove(a1, "main", "doc-b"));
  EXPECT_FALSE(subscriptions.remove(a1, "second", "doc-a"));
  EXPECT_TRUE(subscriptions.remove(a1, "main", "doc-a"));
  EXPECT_FALSE(subscriptions.remove(a1, "main", "doc-a"));

  subscriptions.drop_window("main");
  EXPECT_TRUE(subscriptions.recipients("pong", std::nullopt).empty());
  EXPECT_EQ(subscriptions.size(), 1u);
  // Identifiers are never handed out twice.
  EXPECT_GT(*subscriptions.add("main", "doc-c", "ping"), other_event);
}

TEST(EventSubscriptions, ADocumentHoldsABoundedNumber) {
  EventSubscriptions subscriptions;
  for (size_t i = 0; i < MAX_SUBSCRIPTIONS_PER_DOCUMENT; ++i)
    ASSERT_TRUE(subscriptions.add("main", "d", "e"));
  EXPECT_FALSE(subscriptions.add("main", "d", "e"));
  EXPECT_TRUE(subscriptions.add("main", "another", "e"));
}

TEST(PageEvents, WindowEventsBecomeNamedEventsWithTheirValues) {
  struct Case {
    WindowEvent event;
    const char* name;
    Json payload;
  };
  WindowEvent resized{WindowEventKind::Resized};
  resized.width = 1000;
  resized.height = 700;
  WindowEvent moved{WindowEventKind::Moved};
  moved.x = -5;
  moved.y = 40;
  WindowEvent scale{WindowEventKind::ScaleFactorChanged};
  scale.scale_factor = 2;
  WindowEvent theme{WindowEventKind::ThemeChanged};
  theme.theme = Theme::dark;
  const Case cases[] = {
      {resized, "window:resized", {{"width", 1000}, {"height", 700}}},
      {moved, "window:moved", {{"x", -5}, {"y", 40}}},
      {scale, "window:scale_factor_changed", {{"scale_factor", 2}}},
      {theme, "window:theme_changed", {{"theme", "dark"}}},
      {{WindowEventKind::Focused}, "window:focused", Json::object()},
      {{WindowEventKind::Unfocused}, "window:unfocused", Json::object()},
      {{WindowEventKind::Maximized}, "window:maximized", Json::object()},
      {{WindowEventKind::Unmaximized}, "window:unmaximized", Json::object()},
      {{WindowEventKind::FullscreenEntered}, "window:fullscreen_entered", Json::object()},
      {{WindowEventKind::FullscreenLeft}, "window:fullscreen_left", Json::object()},
      {{WindowEventKind::CloseRequested}, "window:close_requested", Json::object()},
  };
  for (const auto& c : cases) {
    auto page_event = page_event_for(c.event);
    ASSERT_TRUE(page_event) << c.name;
    EXPECT_EQ(page_event->first, c.name);
    EXPECT_EQ(page_event->second, c.payload) << c.name;
  }
  EXPECT_FALSE(page_event_for(WindowEvent{WindowEventKind::Destroyed}));
}

TEST(DesktopTheme, ThePortalWinsWhenItStatesAPreference) {
  struct Case {
    std::optional<uint32_t> portal;
    bool prefer_dark;
    const char* theme_name;
    Theme expected;
  };
  const Case cases[] = {
      {std::nullopt, false, "Adwaita", Theme::light},
      {std::nullopt, false, "Adwaita-dark", Theme::dark},
      {std::nullopt, false, "Arc-Dark", Theme::dark},
      {std::nullopt, false, "Adwaita:dark", Theme::dark},
      {std::nullopt, false, "Darkness", Theme::light},
      {std::nullopt, true, "Adwaita", Theme::dark},
      // GNOME's dark style: the portal says dark, GTK 3's theme stays light.
      {1u, false, "Adwaita", Theme::dark},
      {2u, true, "Adwaita-dark", Theme::light},
      // No preference, or a value the portal does not define: GtkSettings.
      {0u, true, "Adwaita", Theme::dark},
      {0u, false, "Adwaita", Theme::light},
      {7u, false, "Adwaita-dark", Theme::dark},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_theme({c.portal, c.prefer_dark, c.theme_name}), c.expected)
        << c.theme_name << " portal " << (c.portal ? std::to_string(*c.portal) : "none");
  }
}

// The shell's own configuration and table on the headless platform, with a
// page in "main" and in "second".
class PageEventDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_shell_app(platform);
    ASSERT_TRUE(built);
    handle = *built;
    app().start(nullptr);
    app().add_window("second");
  }

  HeadlessApp& app() { return headless::HeadlessPlatform::of(*handle); }

  Result<Json> request(const std::string& label, const std::string& url, const std::string& document,
                       const std::string& cmd, const Json& args) {
    const Json body = {{"cmd", cmd}, {"args", args}};
    auto answer = app().handle_script_request(label, url, body.dump(), document);
    if (!answer) return answer.error();
    return Json::parse(*answer);
  }

  uint64_t listen(const std::string& label, const std::string& url, const std::string& document,
                  const std::string& event) {
    auto id = request(label, url, document, "event:listen", {{"event", event}});
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id ? id->get<uint64_t>() : 0;
  }

  // What reached pages since the last call: "<label> <document> <event> <ids>".
  std::vector<std::string> delivered() {
    app().pump();
    std::vector<std::string> lines;
    for (size_t i = m_seen; i < app().page_deliveries().size(); ++i) {
      const auto& d = app().page_deliveries()[i];
      lines.push_back(d.label + " " + d.document + " " + d.detail["event"].get<std::string>() + " " +
                      d.detail["ids"].dump());
    }
    m_seen = app().page_deliveries().size();
    return lines;
  }

  headless::HeadlessPlatform platform;
  AppHandle handle;
  size_t m_seen = 0;
};

TEST_F(PageEventDelivery, TheBackendsPageHearsItsOwnWindowsEventsWithTheWindowNamed) {
  app().show_page("main", BACKEND, "doc-a");
  const uint64_t id = listen("main", BACKEND, "doc-a", "window:fullscreen_entered");
  app().fire_window_event("main", WindowEvent{WindowEventKind::FullscreenEntered});
  app().fire_window_event("second", WindowEvent{WindowEventKind::FullscreenEntered});
  app().fire_window_event("main", WindowEvent{WindowEventKind::FullscreenLeft});
  ASSERT_EQ(delivered(),
            std::vector<std::string>{"main doc-a window:fullscreen_entered [" + std::to_string(id) + "]"});
  const auto& detail = app().page_deliveries().back().detail;
  EXPECT_EQ(detail["window"], "main");
  EXPECT_EQ(detail["payload"], Json::object());

  // Cancelled: nothing more.
  EXPECT_TRUE(request("main", BACKEND, "doc-a", "event:unlisten", {{"id", id}}));
  app().fire_window_event("main", WindowEvent{WindowEventKind::FullscreenEntered});
  EXPECT_TRUE(delivered().empty());
}

TEST_F(PageEventDelivery, TheTableDecidesEverySubscriptionAndEveryDelivery) {
  // The backend's page in another window, and pages of other sites, may not
  // subscribe at all.
  app().show_page("second", BACKEND, "doc-b");
  for (auto [label, url] : {std::pair{"second", BACKEND}, std::pair{"main", "http://localhost:4001/"},
                            std::pair{"main", "https://127.0.0.1:4123/"}}) {
    auto refused = request(label, url, "doc-x", "event:listen", {{"event", "window:focused"}});
    ASSERT_FALSE(refused) << label << " " << url;
    EXPECT_EQ(refused.error().message, "not allowed: event:listen");
  }
  // Local content in "second" subscribes; then the window starts loading a
  // page the table gives nothing, while the old document is still there
  // (WebKit moves a view's address before the new document commits).
  app().show_page("second", LOCAL, "doc-c");
  listen("second", LOCAL, "doc-c", "window:focused");
  app().show_page("second", "https://elsewhere.example/", "doc-c",
                  HeadlessApp::DocumentChange::same_document);
  app().fire_window_event("second", WindowEvent{WindowEventKind::Focused});
  EXPECT_TRUE(delivered().empty());
  // Back at local content, the same document hears it again.
  app().show_page("second", LOCAL, "doc-c", HeadlessApp::DocumentChange::same_document);
  app().fire_window_event("second", WindowEvent{WindowEventKind::Focused});
  EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(PageEventDelivery, ASubscriptionEndsWithItsDocument) {
  app().show_page("main", BACKEND, "doc-a");
  listen("main", BACKEND, "doc-a", "window:resized");
  // A reload: the same address, a new document, and nothing subscribed.
  app().show_page("main", BACKEND, "doc-b");
  EXPECT_EQ(script_interface(app())->event_subscriptions().size(), 0u);
  WindowEvent resized{WindowEventKind::Resized};
  app().fire_window_event("main", resized);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(script_interface(app())->event_subscriptions().size(), 0u);

  // A request of the old document that arrives after the new one began is
  // registered, but the old document is not there to take the event: the
  // new one gets nothing, and the stale subscription goes at the first try.
  const uint64_t stale = listen("main", BACKEND, "doc-a", "window:resized");
  EXPECT_GT(stale, 0u);
  app().fire_window_event("main", resized);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(script_interface(app())->event_subscriptions().size(), 0u);

  // The new document's own subscription works, and the old one's
  // identifier cancels nothing of it.
  const uint64_t fresh = listen("main", BACKEND, "doc-b", "window:resized");
  EXPECT_FALSE(request("main", BACKEND, "doc-a", "event:unlisten", {{"id", fresh}}));
  app().fire_window_event("main", resized);
  EXPECT_EQ(delivered().size(), 1u);

  // A window that closes takes its subscriptions along.
  app().close_window("second");
  app().show_page("second", LOCAL, "doc-s");
  app().close_window("main");
  EXPECT_EQ(script_interface(app())->event_subscriptions().size(), 0u);
}

TEST_F(PageEventDelivery, PagesEmitToEveryListenerOrToOneWindow) {
  app().show_page("main", BACKEND, "doc-m");
  app().show_page("second", LOCAL, "doc-s");
  const uint64_t in_main = listen("main", BACKEND, "doc-m", "chat");
  const uint64_t in_second = listen("second", LOCAL, "doc-s", "chat");

  ASSERT_TRUE(request("second", LOCAL, "doc-s", "event:emit", {{"event", "chat"}, {"payload", {{"n", 1}}}}));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"main doc-m chat [" + std::to_string(in_main) + "]",
                                                   "second doc-s chat [" + std::to_string(in_second) + "]"}));
  EXPECT_EQ(app().page_deliveries().front().detail["payload"], (Json{{"n", 1}}));
  EXPECT_EQ(app().page_deliveries().front().detail["window"], "second");

  ASSERT_TRUE(request("second", LOCAL, "doc-s", "event:emit_to", {{"target", "main"}, {"event", "chat"}}));
  EXPECT_EQ(delivered(), std::vector<std::string>{"main doc-m chat [" + std::to_string(in_main) + "]"});
  EXPECT_TRUE(app().page_deliveries().back().detail["payload"].is_null());
  // A label nobody has: the event reaches nobody.
  ASSERT_TRUE(request("second", LOCAL, "doc-s", "event:emit_to", {{"target", "gone"}, {"event", "chat"}}));
  EXPECT_TRUE(delivered().empty());

  // The backend's page may listen, not emit; no page may speak for the shell.
  auto refused = request("main", BACKEND, "doc-m", "event:emit", {{"event", "chat"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "not allowed: event:emit");
  auto spoofed = request("second", LOCAL, "doc-s", "event:emit", {{"event", "window:focused"}});
  ASSERT_FALSE(spoofed);
  EXPECT_EQ(spoofed.error().message, "events named \"window:...\" come from the shell alone");
  EXPECT_TRUE(delivered().empty());
}

TEST_F(PageEventDelivery, BadArgumentsAreErrorAnswers) {
  app().show_page("main", LOCAL, "doc");
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"event:listen", Json::object(), "\"event\" must be a string"},
      {"event:listen", {{"event", 5}}, "\"event\" must be a string"},
      {"event:listen", {{"event", ""}}, "an event name has 1 to 128 characters"},
      {"event:listen", {{"event", std::string(129, 'a')}}, "an event name has 1 to 128 characters"},
      {"event:listen", {{"event", "a b"}}, "an event name holds only letters, digits and - _ : / ."},
      {"event:unlisten", Json::object(), "\"id\" must be a whole number from 1 to 9007199254740992"},
      {"event:unlisten", {{"id", "1"}}, "\"id\" must be a whole number from 1 to 9007199254740992"},
      {"event:unlisten", {{"id", 0}}, "\"id\" must be a whole number from 1 to 9007199254740992"},
      {"event:unlisten", {{"id", -3}}, "\"id\" must be a whole number from 1 to 9007199254740992"},
      {"event:unlisten", {{"id", 1.5}}, "\"id\" must be a whole number from 1 to 9007199254740992"},
      {"event:unlisten",
       {{"id", 18446744073709551615u}},
       "\"id\" must be a whole number from 1 to 9007199254740992"},
      {"event:unlisten", {{"id", 77}}, "this page has no subscription 77"},
      {"event:emit", {{"payload", 1}}, "\"event\" must be a string"},
      {"event:emit", {{"event", Json::array()}}, "\"event\" must be a string"},
      {"event:emit_to", {{"event", "chat"}}, "\"target\" must be a string"},
      {"event:emit_to", {{"event", "chat"}, {"target", 3}}, "\"target\" must be a string"},
  };
  for (const auto& c : cases) {
    auto answer = request("main", LOCAL, "doc", c.cmd, c.args);
    ASSERT_FALSE(answer) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(answer.error().message, c.error) << c.cmd << " " << c.args.dump();
  }
  // A request that names no document (a platform without the interface's
  // document names) cannot subscribe.
  auto nameless = request("main", LOCAL, "", "event:listen", {{"event", "chat"}});
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().message, "this page cannot receive events");
}

}  // namespace
}  // namespace kesta::scripting
