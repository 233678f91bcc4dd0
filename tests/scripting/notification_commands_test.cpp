/*
 * Sends notification requests as a page would, as JSON to an app on the headless platform, and
 * checks the answers, what reaches the desktop and which events the pages get. A notification is
 * pending from its request until answer_all gives it a server identifier, and from then on
 * delivered until it is closed or withdrawn. Two numberings meet: pages see the shell's
 * identifiers, counted from 1, while the desktop's signals use the server's, counted from 100. The
 * tests send, answer and signal in that order, then collect with delivered() the events that are
 * new since its last call.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "platform/headless/headless_platform.h"
#include "scripting/notifications/notification_center.h"
#include "scripting/notifications/notification_commands.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;

using Json = nlohmann::json;
using headless::HeadlessApp;
using headless::HeadlessNotifications;

constexpr const char* LOCAL = "http://localhost:4000/";
// A page from here may listen for events, but the notification operations are refused to it.
constexpr const char* BACKEND = "http://127.0.0.1:4123/app";

// The shell's table on the headless platform, with the notification
// operations over a recording facility, as the shell assembles them; local
// content in "main" and in "second".
class NotificationRequests : public ::testing::Test {
 protected:
  // The same recording object is registered as the facility and given to the handlers, so the
  // tests can read from it what a request did and raise the server's signals through it. The
  // builder is moved into build_shell_app, so the facility is registered before that. The
  // documents shown last are the ones the requests name as their sender.
  void SetUp() override {
    AppBuilder builder;
    auto scripts = ScriptInterface::install(builder);
    builder.register_facility("notification", desktop);
    for (auto& [operation, handler] : notification_commands(desktop)) {
      scripts->add(std::move(operation), std::move(handler));
    }
    auto built = build_shell_app(platform, std::move(builder));
    ASSERT_TRUE(built);
    handle = *built;
    app().start(nullptr);
    app().add_window("second");
    app().show_page("main", LOCAL, "doc-main");
    app().show_page("second", LOCAL, "doc-second");
  }

  HeadlessApp& app() { return headless::HeadlessPlatform::of(*handle); }

  // The defaults stand for the local page in "main". A request sent as another page has to name
  // that page's own label, address and document.
  Result<Json> request(const std::string& cmd, const Json& args = Json::object(),
                       const std::string& label = "main", const std::string& url = LOCAL,
                       const std::string& document = "doc-main") {
    const Json body = {{"cmd", cmd}, {"args", args}};
    auto answer = app().handle_script_request(label, url, body.dump(), document);
    if (!answer) return answer.error();
    return Json::parse(*answer);
  }

  // For requests that have to succeed. A refusal is recorded as a test failure with its message
  // and comes back as null, on which a following get<uint64_t>() throws instead of going on with a
  // wrong number.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto answer = request(cmd, args);
    EXPECT_TRUE(answer) << cmd << ": " << (answer ? "" : answer.error().message);
    return answer ? *answer : Json();
  }

  // The ids in a list answer.
  Json ids_of(const Json& list) {
    // Begins as a list and not as null, so the result for no entries equals Json::array().
    Json ids = Json::array();
    for (const auto& entry : list) ids.push_back(entry["id"]);
    return ids;
  }

  // The events that reached pages since the last call, as
  // {label, document, event, payload}.
  std::vector<Json> delivered() {
    // Pumped first, so that events still queued are in the record before it is read. m_seen then
    // moves to the end of the record, and an event is returned once; tests that read
    // page_deliveries() directly do not move it.
    app().pump();
    std::vector<Json> events;
    for (size_t i = m_seen; i < app().page_deliveries().size(); ++i) {
      const auto& d = app().page_deliveries()[i];
      events.push_back({{"label", d.label},
                        {"document", d.document},
                        {"event", d.detail["event"]},
                        {"payload", d.detail["payload"]}});
    }
    m_seen = app().page_deliveries().size();
    return events;
  }

  std::shared_ptr<HeadlessNotifications> desktop = std::make_shared<HeadlessNotifications>();
  headless::HeadlessPlatform platform;
  // Members are destroyed in reverse order, so the handle goes before the platform it was built
  // on.
  AppHandle handle;
  size_t m_seen = 0;
};

TEST_F(NotificationRequests, BadArgumentsAreErrorAnswersThatShowNothing) {
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  };
  const Json action = {{"id", "a"}, {"title", "A"}};
  Json too_many = Json::array();
  // Runs from 0 up to and including the limit: 17 actions where 16 are allowed. Their identifiers
  // differ, so the error cannot be about an action that appears twice.
  for (size_t i = 0; i <= MAX_ACTIONS_PER_TYPE; ++i)
    too_many.push_back({{"id", std::to_string(i)}, {"title", "x"}});
  const std::string ids_error = "\"ids\" must be a list of notification identifiers";
  // Braces become a JSON object when each element is a pair that starts with a string, and a list
  // otherwise. So {{"title", "t"}} given as "notifications" is a single object, not a list of one,
  // and is refused. Errors in the shape of an entry name its index, nested ones as "types[0]:
  // actions[0]: ..."; an unregistered action type in a batch is reported without an index.
  const Case cases[] = {
      {"notification:notify", Json::object(), "\"title\" must be a string"},
      {"notification:notify", {{"title", 5}}, "\"title\" must be a string"},
      {"notification:notify", {{"title", "t"}, {"body", 3}}, "\"body\" must be a string when given"},
      {"notification:notify",
       {{"title", "t"}, {"action_type_id", true}},
       "\"action_type_id\" must be a string when given"},
      {"notification:notify",
       {{"title", "t"}, {"action_type_id", "never"}},
       "no action type \"never\" is registered"},
      {"notification:notify",
       {{"title", "t"}, {"schedule", {{"at", 1000}}}},
       "scheduled notifications are not supported on this platform"},
      {"notification:notify_batch", Json::object(), "\"notifications\" must be a list of notifications"},
      {"notification:notify_batch",
       {{"notifications", {{"title", "t"}}}},
       "\"notifications\" must be a list of notifications"},
      // One bad notification shows none of the others.
      {"notification:notify_batch",
       {{"notifications", {{{"title", "a"}}, 5}}},
       "notifications[1]: a notification must be an object"},
      {"notification:notify_batch",
       {{"notifications", {{{"title", "a"}}, Json::object()}}},
       "notifications[1]: \"title\" must be a string"},
      {"notification:notify_batch",
       {{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"schedule", "soon"}}}}},
       "notifications[1]: scheduled notifications are not supported on this platform"},
      {"notification:notify_batch",
       {{"notifications", {{{"title", "a"}, {"action_type_id", "never"}}}}},
       "no action type \"never\" is registered"},
      {"notification:cancel", Json::object(), ids_error},
      {"notification:cancel", {{"ids", 3}}, ids_error},
      {"notification:cancel", {{"ids", {"1"}}}, ids_error},
      {"notification:cancel", {{"ids", {0}}}, ids_error},
      {"notification:cancel", {{"ids", {1.5}}}, ids_error},
      {"notification:remove_delivered", {{"ids", nullptr}}, ids_error},
      {"notification:remove_delivered", {{"ids", {-1}}}, ids_error},
      {"notification:register_action_types", Json::object(), "\"types\" must be a list of action types"},
      {"notification:register_action_types", {{"types", "t"}}, "\"types\" must be a list of action types"},
      {"notification:register_action_types", {{"types", {5}}}, "types[0]: an action type must be an object"},
      {"notification:register_action_types",
       {{"types", {Json::object()}}},
       "types[0]: \"id\" must be a string"},
      {"notification:register_action_types",
       {{"types", {{{"id", ""}, {"actions", Json::array()}}}}},
       "types[0]: an action type's \"id\" must not be empty"},
      {"notification:register_action_types",
       {{"types", {{{"id", "t"}}}}},
       "types[0]: \"actions\" must be a list of actions"},
      {"notification:register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {"a"}}}}}},
       "types[0]: actions[0]: an action must be an object"},
      {"notification:register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {{{"title", "A"}}}}}}}},
       "types[0]: actions[0]: \"id\" must be a string"},
      {"notification:register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {{{"id", ""}, {"title", "A"}}}}}}}},
       "types[0]: actions[0]: an action's \"id\" must not be empty"},
      {"notification:register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}}}}}}}},
       "types[0]: actions[0]: \"title\" must be a string"},
      {"notification:register_action_types",
       {{"types", {{{"id", "t"}, {"actions", {action, action}}}}}},
       "types[0]: the action \"a\" appears twice"},
      {"notification:register_action_types",
       {{"types", {{{"id", "fine"}, {"actions", {action}}}, {{"id", "t"}, {"actions", too_many}}}}},
       "types[1]: an action type has at most 16 actions"},
  };
  for (const auto& c : cases) {
    auto answer = request(c.cmd, c.args);
    ASSERT_FALSE(answer) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(answer.error().message, c.error) << c.cmd << " " << c.args.dump();
  }
  // Some of the batches above begin with a good notification, so nothing sent means that a batch
  // is checked as a whole before its first one goes out.
  EXPECT_TRUE(desktop->sent().empty());
  // The type that came before a bad one in the same request was not kept.
  EXPECT_EQ(request("notification:notify", {{"title", "t"}, {"action_type_id", "fine"}}).error().message,
            "no action type \"fine\" is registered");
  EXPECT_EQ(ok("notification:list_pending"), Json::array());
}

TEST_F(NotificationRequests, QuestionsWithFixedAnswers) {
  struct Case {
    const char* cmd;
    Json answer;
  };
  const Case cases[] = {
      {"notification:request_permission", "granted"},
      {"notification:is_permission_granted", true},
      {"notification:register_listener",
       {{"action", "notification:action"}, {"closed", "notification:closed"}}},
  };
  for (const auto& c : cases) {
    // Arguments that nobody reads change nothing.
    EXPECT_EQ(ok(c.cmd, {{"unused", 1}}), c.answer) << c.cmd;
  }
  // The answer for these repeats the operation's name and blames the platform, unlike the "not
  // allowed: ..." that a page without permission gets.
  for (const char* cmd :
       {"notification:create_channel", "notification:delete_channel", "notification:list_channels"}) {
    EXPECT_EQ(request(cmd).error().message, std::string(cmd) + " is not supported on this platform");
  }
}

TEST_F(NotificationRequests, APageFollowsItsNotificationFromRequestToClose) {
  // Both listener identifiers are kept because a delivery names the listeners it is meant for. The
  // checks below use them to show that a click goes to the first and a close to the second.
  const uint64_t on_action = ok("event:listen", {{"event", "notification:action"}}).get<uint64_t>();
  const uint64_t on_closed = ok("event:listen", {{"event", "notification:closed"}}).get<uint64_t>();
  // An action type has to be registered before a notification names it, or notify refuses the
  // request.
  ok("notification:register_action_types",
     {{"types",
       {{{"id", "reply"},
         {"actions", {{{"id", "open"}, {"title", "Open"}}, {{"id", "later"}, {"title", "Later"}}}}}}}});

  // A value of the page's own. The shell keeps it with the notification and hands it back
  // unchanged in the lists and in both events.
  const Json extra = {{"thread", 7}};
  const uint64_t id =
      ok("notification:notify",
         {{"title", "Hello"}, {"body", "World"}, {"action_type_id", "reply"}, {"extra", extra}})
          .get<uint64_t>();
  ASSERT_EQ(desktop->sent().size(), 1u);
  const PageNotification& sent = desktop->sent()[0];
  EXPECT_EQ(sent.title, "Hello");
  EXPECT_EQ(sent.body, "World");
  ASSERT_EQ(sent.actions.size(), 2u);
  EXPECT_EQ(sent.actions[1].id, "later");
  EXPECT_EQ(sent.actions[1].title, "Later");

  // Pending until the server answers with its identifier, then delivered.
  const Json described = {
      {"id", id}, {"title", "Hello"}, {"body", "World"}, {"action_type_id", "reply"}, {"extra", extra}};
  EXPECT_EQ(ok("notification:list_pending"), Json::array({described}));
  EXPECT_EQ(ok("notification:list_delivered"), Json::array());
  desktop->answer_all();
  EXPECT_EQ(ok("notification:list_pending"), Json::array());
  EXPECT_EQ(ok("notification:list_delivered"), Json::array({described}));

  // Reports about identifiers the shell did not hand out reach nobody.
  desktop->signals().action_invoked(99, "open");
  desktop->signals().closed(99, NotificationCloseReason::dismissed);
  EXPECT_TRUE(delivered().empty());

  // 100 is the server's number for the notification that the page knows as id; the payload carries
  // the page's number, with the action type and extra beside it. The page in "second" did not ask
  // to listen, so one delivery is all there is.
  desktop->signals().action_invoked(100, "open");
  const Json action_payload = {{"id", id}, {"action", "open"}, {"action_type_id", "reply"}, {"extra", extra}};
  EXPECT_EQ(delivered(), (std::vector<Json>{{{"label", "main"},
                                             {"document", "doc-main"},
                                             {"event", "notification:action"},
                                             {"payload", action_payload}}}));
  EXPECT_EQ(app().page_deliveries().back().detail["ids"], Json::array({on_action}));
  // A click leaves the notification where it is.
  EXPECT_EQ(ids_of(ok("notification:list_delivered")), Json::array({id}));

  // Closing takes the notification out of the shell's record, which is why the repeated report for
  // 100 further down finds nothing.
  desktop->signals().closed(100, NotificationCloseReason::dismissed);
  auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "notification:closed");
  EXPECT_EQ(events[0]["payload"],
            (Json{{"id", id}, {"reason", "dismissed"}, {"action_type_id", "reply"}, {"extra", extra}}));
  EXPECT_EQ(app().page_deliveries().back().detail["ids"], Json::array({on_closed}));
  EXPECT_EQ(ok("notification:list_delivered"), Json::array());
  // The same report again finds nothing to close.
  desktop->signals().closed(100, NotificationCloseReason::expired);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(NotificationRequests, WithdrawnNotificationsLeaveTheListsAndTheScreen) {
  ok("event:listen", {{"event", "notification:closed"}});
  const Json ids =
      ok("notification:notify_batch",
         {{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"body", "B"}}, {{"title", "c"}}}}});
  // Identifiers follow the order of the batch. What comes next relies on that and on the server
  // numbering the three 100, 101 and 102 in the same order.
  ASSERT_EQ(ids, Json::array({1, 2, 3}));
  EXPECT_EQ(desktop->sent().size(), 3u);

  // Cancelling takes a pending one back; removing skips what is not
  // delivered yet, and identifiers nobody has.
  EXPECT_EQ(ok("notification:cancel", {{"ids", {1, 99}}}), Json::array({1}));
  EXPECT_EQ(ok("notification:remove_delivered", {{"ids", {2}}}), Json::array());
  EXPECT_EQ(ids_of(ok("notification:list_pending")), Json::array({2, 3}));
  // Notification 1 has left the list, but the server has not named it yet, so there is no number
  // to close it by.
  EXPECT_TRUE(desktop->closed().empty());

  // The cancelled one is closed as soon as the server names it.
  desktop->answer_all();
  EXPECT_EQ(desktop->closed(), std::vector<uint32_t>{100});
  EXPECT_EQ(ids_of(ok("notification:list_delivered")), Json::array({2, 3}));

  // An identifier given twice is withdrawn and answered once: the first mention takes it out of
  // the record and the second finds nothing.
  EXPECT_EQ(ok("notification:remove_delivered", {{"ids", {2, 2}}}), Json::array({2}));
  // Cancelling works on a delivered notification too, whereas remove_delivered left the pending 2
  // alone above.
  EXPECT_EQ(ok("notification:cancel", {{"ids", {3}}}), Json::array({3}));
  EXPECT_EQ(desktop->closed(), (std::vector<uint32_t>{100, 101, 102}));
  EXPECT_EQ(ok("notification:list_delivered"), Json::array());
  // The server confirms the closes; the pages asked for them and hear nothing.
  for (uint32_t server_id : {100u, 101u, 102u})
    desktop->signals().closed(server_id, NotificationCloseReason::closed);
  // The records went when the page asked, so the confirmations match no notification that could be
  // reported.
  EXPECT_TRUE(delivered().empty());
  // Identifiers are not handed out twice.
  EXPECT_EQ(ok("notification:notify", {{"title", "d"}}), 4);
}

TEST_F(NotificationRequests, RefusedOrLostNotificationsAndAServerThatLeaves) {
  ok("event:listen", {{"event", "notification:closed"}});
  const uint64_t refused = ok("notification:notify", {{"title", "nobody"}}).get<uint64_t>();
  // An error instead of identifiers: nothing was shown. The page has its identifier already, so it
  // learns of this from a closed event with the reason "failed".
  desktop->answer_all(std::string("no server"));
  auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"]["id"], refused);
  EXPECT_EQ(events[0]["payload"]["reason"], "failed");
  EXPECT_EQ(ok("notification:list_pending"), Json::array());

  // A server that gives an identifier out again has closed the one that
  // had it: its reports are about the new one.
  ok("notification:notify_batch", {{"notifications", {{{"title", "x"}}, {{"title", "y"}}}}});
  desktop->answer_all();
  // Sets the server's counter back, so that z gets 100, the number x has. In the shell's count the
  // failed one is 1, x is 2, y is 3 and z is 4; x is dropped, which leaves y, written as refused +
  // 2, and z.
  desktop->next_server_id = 100;
  const uint64_t reused = ok("notification:notify", {{"title", "z"}}).get<uint64_t>();
  desktop->answer_all();
  EXPECT_EQ(ids_of(ok("notification:list_delivered")), Json::array({refused + 2, reused}));

  // The server leaves: everything it showed is gone.
  desktop->signals().server_gone();
  Json gone = Json::array();
  // The last call of delivered() came before x and y were sent, so this list also shows that x got
  // no closed event when its number was given out again.
  for (const auto& event : delivered()) {
    EXPECT_EQ(event["payload"]["reason"], "undefined");
    gone.push_back(event["payload"]["id"]);
  }
  EXPECT_EQ(gone, Json::array({refused + 2, reused}));
  EXPECT_EQ(ok("notification:list_delivered"), Json::array());
}

TEST_F(NotificationRequests, TheRecordAndWhatIsInFlightAreBounded) {
  const auto batch = [](size_t count) {
    Json many = Json::array();
    for (size_t i = 0; i < count; ++i) many.push_back({{"title", "n"}});
    return many;
  };
  // Unanswered by the server: at most so many on their way at once.
  EXPECT_EQ(request("notification:notify_batch", {{"notifications", batch(MAX_NOTIFICATIONS_IN_FLIGHT + 1)}})
                .error()
                .message,
            "at most 64 notifications may be on their way to the desktop at once; wait for some to be shown");
  // One too many refuses the whole batch; the 64 that would have fitted are not sent either.
  EXPECT_TRUE(desktop->sent().empty());
  EXPECT_EQ(ok("notification:notify_batch", {{"notifications", batch(MAX_NOTIFICATIONS_IN_FLIGHT)}}).size(),
            MAX_NOTIFICATIONS_IN_FLIGHT);
  EXPECT_FALSE(request("notification:notify", {{"title", "one more"}}));
  desktop->answer_all();
  // Answered notifications no longer count as on their way, so there is room for this one.
  EXPECT_TRUE(request("notification:notify", {{"title", "one more"}}));
  desktop->answer_all();

  // Shown and never closed: the record has a bound of its own.
  size_t recorded = MAX_NOTIFICATIONS_IN_FLIGHT + 1;
  // A round may not exceed the in-flight limit and is answered before the next; the last is cut to
  // what is left. The count starts at 65, the full batch and the single one after it, as refused
  // requests leave no record.
  while (recorded < MAX_RECORDED_NOTIFICATIONS) {
    const size_t count = std::min(MAX_NOTIFICATIONS_IN_FLIGHT, MAX_RECORDED_NOTIFICATIONS - recorded);
    ASSERT_EQ(ok("notification:notify_batch", {{"notifications", batch(count)}}).size(), count);
    desktop->answer_all();
    recorded += count;
  }
  EXPECT_EQ(request("notification:notify", {{"title", "one more"}}).error().message,
            "too many notifications are showing; remove some first");
  // Closed ones make room again.
  desktop->signals().closed(100, NotificationCloseReason::expired);
  EXPECT_TRUE(request("notification:notify", {{"title", "one more"}}));

  // Each one is small.
  const std::string big(MAX_NOTIFICATION_BYTES, 'b');
  // The body alone is exactly at the limit of 16384 bytes, and the title's one byte takes the sum
  // to 16385.
  EXPECT_EQ(request("notification:notify", {{"title", "t"}, {"body", big}}).error().message,
            "a notification's title, body and extra may hold at most 16384 bytes in all");
}

TEST_F(NotificationRequests, OnlyPagesTheTableGrantsAskOrHear) {
  // The backend's page in "main" may do none of it.
  app().show_page("main", BACKEND, "doc-backend");
  // A title is enough for notify, so its refusal is not about arguments. Operations that need
  // other arguments get "not allowed" as well, which shows that permission is checked before them.
  for (std::string_view operation : config::NOTIFICATION_OPERATIONS) {
    auto answer = request(std::string(operation), {{"title", "t"}}, "main", BACKEND, "doc-backend");
    ASSERT_FALSE(answer) << operation;
    EXPECT_EQ(answer.error().message, "not allowed: " + std::string(operation));
  }
  EXPECT_TRUE(desktop->sent().empty());

  // It may listen for events, but clicks and closes do not reach it: only
  // the local page in "second" hears them.
  ASSERT_TRUE(request("event:listen", {{"event", "notification:action"}}, "main", BACKEND, "doc-backend"));
  ASSERT_TRUE(request("event:listen", {{"event", "notification:action"}}, "second", LOCAL, "doc-second"));
  ASSERT_TRUE(request("notification:notify", {{"title", "t"}}, "second", LOCAL, "doc-second"));
  desktop->answer_all();
  desktop->signals().action_invoked(100, "default");
  // Both pages were let through when they asked to listen, so the choice is made on delivery: two
  // listeners, one event.
  auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["label"], "second");
  EXPECT_EQ(events[0]["payload"]["action"], "default");

  // No page may pass for the shell.
  auto spoofed = request("event:emit", {{"event", "notification:action"}, {"payload", {{"id", 1}}}}, "second",
                         LOCAL, "doc-second");
  // The local page in "second" may use the notification operations, yet it cannot emit under their
  // prefix: being granted them does not lift the reservation.
  ASSERT_FALSE(spoofed);
  EXPECT_EQ(spoofed.error().message, "events named \"notification:...\" come from the shell alone");
}

}  // namespace
}  // namespace kesta::scripting
