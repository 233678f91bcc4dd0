/*
 * Runs channel commands against a headless app and checks what they leave behind: notifications
 * shown, trays built, tasks posted and event lines sent. The fixture builds a fresh app for each
 * test, while its event capture plugs a queue into CHANNEL_SENDER so that sent lines can be read
 * back. A notify command acts during the call, whereas a set_tray command is posted and takes
 * effect only when the test calls pump. The tray tests call the set_tray function directly, which
 * skips the posting. CHANNEL_SENDER and CURRENT_TRAY outlive a single test, so what one test puts
 * there has to be cleared before the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/commands.h"
#include "channel/events.h"
#include "channel/tray.h"
#include "event_capture.h"
#include "platform/headless/headless_platform.h"

namespace kesta::platform::headless {
// Found by lookup in the type's own namespace.
static bool operator==(const Notification& a, const Notification& b) {
  return a.title == b.title && a.body == b.body;
}
}  // namespace kesta::platform::headless

namespace kesta::channel {
namespace {

using json = nlohmann::json;
using platform::headless::HeadlessApp;
using platform::headless::HeadlessNotifications;
using platform::headless::HeadlessOptions;
using platform::headless::HeadlessPlatform;
using platform::headless::Notification;
using testing_support::EventCapture;

class Commands : public testing::Test {
 protected:
  void SetUp() override { build({}); }
  // Runs before the fixture's members are destroyed, so the slot lets go of its tray while m_app
  // still exists, and the next test starts without a current tray.
  void TearDown() override { CURRENT_TRAY.store(nullptr); }

  // Can be called again inside a test to swap in an app with other options; m_app and
  // m_notifications are then both replaced, while m_events and CURRENT_TRAY carry over. It returns
  // void because ASSERT_TRUE needs that.
  void build(HeadlessOptions options) {
    HeadlessPlatform platform(options);
    platform::AppBuilder builder;
    // The fixture shares ownership with the builder, so a test can read what was shown without
    // asking the app for the facility.
    m_notifications = std::make_shared<HeadlessNotifications>();
    builder.register_facility(std::string(NOTIFICATION_FACILITY), m_notifications);
    auto built = platform.build(std::move(builder), config::ShellConfig{});
    ASSERT_TRUE(built);
    m_app = std::move(*built);
  }
  HeadlessApp& headless() { return HeadlessPlatform::of(*m_app); }

  // Declared first, so it is constructed before the app and destroyed after it; CHANNEL_SENDER has
  // a queue for the app's whole life.
  EventCapture m_events;
  std::shared_ptr<HeadlessNotifications> m_notifications;
  platform::AppHandle m_app;
};

struct NotifyCase {
  const char* what;
  json payload;
  Notification shown;
};

class NotifyDefaults : public Commands, public testing::WithParamInterface<NotifyCase> {};

// Checks three outcomes of one call: exactly one notification, no event line in reply, and no task
// waiting for the main thread.
TEST_P(NotifyDefaults, ShowsOneNotificationAndAnswersNothing) {
  handle_channel_command(*m_app, "notify", GetParam().payload);
  EXPECT_EQ(m_notifications->shown(), std::vector<Notification>{GetParam().shown}) << GetParam().what;
  EXPECT_TRUE(m_events.take().empty());
  EXPECT_EQ(headless().pump(), 0u) << "notify runs on the calling thread, nothing is posted";
}

// A default applies when a member is missing or is not a string: "Notification" for the title and
// an empty text for the body. Being empty does not trigger it, so {"title": "", "body": "b"} keeps
// its empty title. A payload that is not an object counts as one without members, so json("Hi")
// shows the default title and not "Hi".
INSTANTIATE_TEST_SUITE_P(
    Notify, NotifyDefaults,
    testing::Values(
        NotifyCase{"title only", json{{"title", "Notification"}}, {"Notification", ""}},
        NotifyCase{"both", json{{"title", "Hi"}, {"body", "there <b>"}}, {"Hi", "there <b>"}},
        NotifyCase{"no payload", nullptr, {"Notification", ""}},
        NotifyCase{"payload that is a string", json("Hi"), {"Notification", ""}},
        NotifyCase{"payload that is an array", json::array({"Hi", "there"}), {"Notification", ""}},
        NotifyCase{
            "members of the wrong type", json{{"title", 5}, {"body", json{{"x", 1}}}}, {"Notification", ""}},
        NotifyCase{"empty title is a title", json{{"title", ""}, {"body", "b"}}, {"", "b"}},
        NotifyCase{"other members ignored", json{{"icon", "x"}, {"body", "b"}}, {"Notification", "b"}}));

// Equal titles are neither merged nor replaced: bodies "0", "1" and "2" give three entries in the
// order of the calls.
TEST_F(Commands, SeveralNotifyCommandsShowAsManyNotifications) {
  for (int i = 0; i < 3; ++i) handle_channel_command(*m_app, "notify", json{{"body", std::to_string(i)}});
  EXPECT_EQ(m_notifications->shown(),
            (std::vector<Notification>{{"Notification", "0"}, {"Notification", "1"}, {"Notification", "2"}}));
}

// Names are matched exactly, so a capital letter or a trailing blank makes a known name unknown.
// The last name holds a quote, a backslash and a non-ASCII letter, to show that the reply escapes
// the name and does not alter it.
TEST_F(Commands, UnknownNamesAreAnsweredWithTheNameAsReceived) {
  const std::vector<std::string> names = {"Notify", "notify ", "", "set_Tray", "quit", "a\"b\\é"};
  // The payload carries a title so that a name wrongly taken for notify would show up as a
  // notification below.
  for (const auto& name : names) handle_channel_command(*m_app, name, json{{"title", "x"}});
  std::vector<std::string> expected;
  for (const auto& name : names) {
    // dump writes object keys in sorted order, which gives name, payload, type, the same order as
    // in the literal lines of the other tests.
    expected.push_back(json{
        {"name", "error"},
        {"payload", {{"message", "Unknown desktop command: " + name}}},
        {"type", "event"}}.dump());
  }
  EXPECT_EQ(m_events.take(), expected);
  EXPECT_TRUE(m_notifications->shown().empty());
  EXPECT_EQ(headless().pump(), 0u);
}

TEST_F(Commands, EmptyNameGivesTheMessageWithNothingAfterTheColon) {
  handle_channel_command(*m_app, "", nullptr);
  EXPECT_EQ(m_events.take(),
            std::vector<std::string>{
                R"({"name":"error","payload":{"message":"Unknown desktop command: "},"type":"event"})"});
}

// Covers the handover between threads: the command only queues a task, and pump, which returns the
// number of tasks it ran, builds the tray later.
TEST_F(Commands, SetTrayIsPostedToTheMainThreadWithItsOwnCopyOfThePayload) {
  {
    // Of the three braces that open the value of "items", the first makes the array, the second
    // the object in it and the third a key and value pair.
    json payload = {{"tooltip", "Kesta"}, {"items", {{{"id", "open"}, {"label", "Open"}}}}};
    handle_channel_command(*m_app, "set_tray", payload);
  }  // the caller's payload is gone before the task runs
  EXPECT_TRUE(headless().trays().empty()) << "nothing is built on the reader thread";
  EXPECT_EQ(headless().pump(), 1u);
  ASSERT_EQ(headless().trays().size(), 1u);
  const auto& spec = headless().trays()[0]->spec;
  EXPECT_EQ(spec.tooltip, "Kesta");
  ASSERT_EQ(spec.items.size(), 1u);
  EXPECT_EQ(spec.items[0].id, "open");
  EXPECT_TRUE(m_events.take().empty());
}

// The order matters: stop comes first, so the command finds a loop that accepts no more tasks. The
// caller gets no error event for it.
TEST_F(Commands, SetTrayAfterTheLoopEndedIsDroppedWithoutATrace) {
  headless().stop();
  handle_channel_command(*m_app, "set_tray", json::object());
  EXPECT_EQ(headless().pump(), 0u);
  EXPECT_TRUE(headless().trays().empty());
  EXPECT_TRUE(m_events.take().empty());
}

// --- the tray ------------------------------------------------------------------

struct ItemCase {
  const char* what;
  // A discarded value stands for a payload that has no "items" member at all, which differs from
  // an empty array or a null.
  json items;
  std::vector<std::pair<std::string, std::string>> id_and_label;
};

class TrayItems : public Commands, public testing::WithParamInterface<ItemCase> {};

// Every element yields a plain, enabled entry without an accelerator, whatever its input looked
// like; only id and text vary from case to case.
TEST_P(TrayItems, FollowTheDefaults) {
  json payload = json::object();
  if (!GetParam().items.is_discarded()) payload["items"] = GetParam().items;
  set_tray(*m_app, payload);
  ASSERT_EQ(headless().trays().size(), 1u);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& item : headless().trays()[0]->spec.items) {
    EXPECT_EQ(item.kind, platform::MenuEntry::Kind::Item);
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator);
    seen.emplace_back(item.id, item.text);
  }
  EXPECT_EQ(seen, GetParam().id_and_label) << GetParam().what;
}

// An id that is missing or not a string becomes "item", and a label that is missing or not a
// string becomes the id just settled. So {"id": 1, "label": false} gives item/item, while {"id":
// "a"} gives a/a. An element that is not an object, such as 3, is not skipped but becomes
// item/item, so the entry count equals the element count. Only an "items" value that is not an
// array gives an empty menu.
INSTANTIATE_TEST_SUITE_P(
    Tray, TrayItems,
    testing::Values(ItemCase{"no items member", json(json::value_t::discarded), {}},
                    ItemCase{"items not an array", json{{"id", "a"}}, {}},
                    ItemCase{"empty array", json::array(), {}},
                    ItemCase{"id and label", json::array({{{"id", "a"}, {"label", "A"}}}), {{"a", "A"}}},
                    ItemCase{"string element", json::array({"open"}), {{"item", "item"}}},
                    ItemCase{"id without label", json::array({{{"id", "a"}}}), {{"a", "a"}}},
                    ItemCase{"label without id", json::array({{{"label", "A"}}}), {{"item", "A"}}},
                    ItemCase{"wrong types", json::array({{{"id", 1}, {"label", false}}}), {{"item", "item"}}},
                    ItemCase{"id of wrong type, label kept",
                             json::array({{{"id", nullptr}, {"label", "L"}}}),
                             {{"item", "L"}}},
                    ItemCase{"order kept and duplicates allowed",
                             json::array({{{"id", "b"}}, 3, {{"id", "a"}}, {{"id", "b"}, {"label", "B"}}}),
                             {{"b", "b"}, {"item", "item"}, {"a", "a"}, {"b", "B"}}}));

// The headless app keeps every tray it built in creation order, so index 0 is the call with the
// number as tooltip and index 1 the one with the string.
TEST_F(Commands, TrayHasItsIdTheTooltipWhenAStringAndTheDefaultIcon) {
  set_tray(*m_app, json{{"tooltip", 42}});
  set_tray(*m_app, json{{"tooltip", "Kesta"}});
  ASSERT_EQ(headless().trays().size(), 2u);
  EXPECT_EQ(headless().trays()[0]->spec.id, "kesta_tray");
  EXPECT_EQ(headless().trays()[0]->spec.tooltip, std::nullopt);
  EXPECT_EQ(headless().trays()[1]->spec.tooltip, "Kesta");
  // This app's configuration has no icon, so the tray has none either.
  EXPECT_FALSE(headless().trays()[1]->spec.icon);
  EXPECT_TRUE(m_events.take().empty());
}

// Needs its own app because the fixture's configuration sets no icon. The four bytes are one pixel
// of a 1 by 1 image.
TEST_F(Commands, TrayTakesTheApplicationsDefaultWindowIcon) {
  static const uint8_t pixels[4] = {1, 2, 3, 4};
  config::ShellConfig config;
  config.default_window_icon = config::Icon{pixels, 1, 1};
  HeadlessPlatform platform;
  auto app = platform.build(platform::AppBuilder{}, config);
  ASSERT_TRUE(app);
  set_tray(**app, json::object());
  auto& trays = HeadlessPlatform::of(**app).trays();
  ASSERT_EQ(trays.size(), 1u);
  ASSERT_TRUE(trays[0]->spec.icon);
  // Compares addresses, not contents: the tray's icon must refer to the configured pixels and not
  // to a copy of them.
  EXPECT_EQ(trays[0]->spec.icon->rgba.data(), pixels);
  // The local app goes at the end of this body, before TearDown runs, so the slot has to drop its
  // tray here.
  CURRENT_TRAY.store(nullptr);
}

TEST_F(Commands, ALaterSetTrayReplacesTheEarlierTrayAndItsHandler) {
  set_tray(*m_app, json{{"items", {{{"id", "first"}}}}});
  set_tray(*m_app, json{{"items", {{{"id", "second"}}}}});
  const auto& trays = headless().trays();
  ASSERT_EQ(trays.size(), 2u);
  EXPECT_FALSE(trays[0]->alive) << "the earlier tray is removed";
  EXPECT_TRUE(trays[1]->alive);
  ASSERT_TRUE(CURRENT_TRAY.current());

  // Were the first tray's handler still attached, this selection would produce two lines instead
  // of one.
  headless().fire_menu_event("second");
  EXPECT_EQ(
      m_events.take(),
      std::vector<std::string>{R"({"name":"tray_menu_click","payload":{"id":"second"},"type":"event"})"})
      << "one tray handler, so one event per selection";
}

// The second app is built to refuse trays. Because CURRENT_TRAY is not part of the app, the tray
// from the first call must still be in it after the failed one.
TEST_F(Commands, TrayFailureSendsTheErrorAndKeepsTheCurrentTray) {
  set_tray(*m_app, json::object());
  auto before = CURRENT_TRAY.current();
  ASSERT_TRUE(before);

  build(HeadlessOptions{.fail_trays = true});
  set_tray(*m_app, json{{"items", {"x"}}});
  EXPECT_EQ(
      m_events.take(),
      std::vector<std::string>{
          R"({"name":"error","payload":{"message":"Failed to build tray: no tray host on this desktop"},"type":"event"})"});
  EXPECT_EQ(CURRENT_TRAY.current(), before);
}

// The id goes out as received: the quotes gain backslashes in the JSON text, and the é stays raw
// UTF-8.
TEST_F(Commands, TrayMenuHandlerReportsTheSelectionWithJsonEscaping) {
  set_tray(*m_app, json{{"items", {{{"id", "say \"hi\" é"}}}}});
  headless().fire_menu_event("say \"hi\" é");
  EXPECT_EQ(m_events.take(),
            std::vector<std::string>{
                R"({"name":"tray_menu_click","payload":{"id":"say \"hi\" é"},"type":"event"})"});
}

TEST_F(Commands, EventsWithoutAConnectionAreDroppedAndNotSentLater) {
  // Despite its name this is no query: it takes the stored producer out of the slot, which leaves
  // the channel as it is without a connection.
  CHANNEL_SENDER.empty();
  send_channel_event("menu_click", json{{"id", "early"}});
  auto queue = make_outgoing_queue();
  CHANNEL_SENDER.fill(queue.producer);
  send_channel_event("menu_click", json{{"id", "later"}});
  // Exactly one line comes out, so the early event was not kept anywhere for the new queue.
  EXPECT_EQ(queue.consumer.wait_and_take(),
            std::vector<std::string>{R"({"name":"menu_click","payload":{"id":"later"},"type":"event"})"});
}

}  // namespace
}  // namespace kesta::channel
