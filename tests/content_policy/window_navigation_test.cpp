#include "content_policy/window_navigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pages/builtin_pages.h"

namespace kesta::content_policy {
namespace {

using namespace std::chrono_literals;
using G = Initiation;

constexpr const char* BACKEND = "http://127.0.0.1:33343/";
// What the desktop's URI handler cannot read, in these tests.
constexpr std::string_view UNREADABLE = "https://bad^address.example/";

const config::ShellConfig& shell_config() {
  static const config::ShellConfig config = *config::make_shell_config();
  return config;
}

// One event of a window's life.
struct Event {
  enum class Kind {
    shell_load,
    filter_built,
    filter_failed,
    navigation,
    redirect,
    new_window,
    load_started,
    load_failed,
    load_failed_on_policy,
    committed,
    press,
  };
  Kind kind;
  std::string url;
  G initiation = G::not_known;
  // Milliseconds since the window began.
  int at_ms = 0;
};

// What the window must do after it: the log lines as "I text" or "W text".
struct Expect {
  bool stop_engine = false;
  std::vector<std::string> lines = {};
  bool build_filter = false;
  bool go_back = false;
  std::optional<std::string> load = std::nullopt;
  std::optional<std::string> open_in_browser = std::nullopt;
};

struct Step {
  Event event;
  Expect expect;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

Event shell_load(std::string url) { return {Event::Kind::shell_load, std::move(url)}; }
Event filter_built() { return {Event::Kind::filter_built, ""}; }
Event filter_failed() { return {Event::Kind::filter_failed, ""}; }
Event navigation(std::string url, G g = G::not_known, int at_ms = 0) {
  return {Event::Kind::navigation, std::move(url), g, at_ms};
}
Event redirect(std::string url) { return {Event::Kind::redirect, std::move(url)}; }
Event new_window(std::string url, G g = G::not_known) { return {Event::Kind::new_window, std::move(url), g}; }
Event load_started() { return {Event::Kind::load_started, ""}; }
Event load_failed(std::string url, int at_ms = 0) {
  return {Event::Kind::load_failed, std::move(url), {}, at_ms};
}
Event blocked(std::string url, int at_ms = 0) {
  return {Event::Kind::load_failed_on_policy, std::move(url), {}, at_ms};
}
Event committed(std::string url) { return {Event::Kind::committed, std::move(url)}; }
Event press() { return {Event::Kind::press, ""}; }

const Expect LET_THROUGH{};
Expect refused(const std::string& url) {
  return {.stop_engine = true, .lines = {"W window \"main\": refused a navigation to " + url}};
}
Expect to_browser(const std::string& url) { return {.stop_engine = true, .open_in_browser = url}; }
Expect too_soon(const std::string& url, const std::string& more = "") {
  return {.stop_engine = true,
          .lines = {"W window \"main\": refused to open " + url +
                    " in the default browser, too soon after the last one" + more}};
}
const Expect QUIET_REFUSAL{.stop_engine = true};

// The window, with the content filter built for the backend.
std::vector<Step> at_the_backend() {
  return {{shell_load(BACKEND), {.build_filter = true}}, {filter_built(), {.load = BACKEND}}};
}

std::vector<Step> then(std::vector<Step> first, std::vector<Step> rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

NavigationSteps run(WindowNavigation& window, const Event& event) {
  const auto now = WindowNavigation::Clock::time_point{} + 1000h + std::chrono::milliseconds(event.at_ms);
  switch (event.kind) {
    case Event::Kind::shell_load:
      return window.shell_load(event.url);
    case Event::Kind::filter_built:
      return window.filter_built(std::nullopt);
    case Event::Kind::filter_failed:
      return window.filter_built("no room on the disk");
    case Event::Kind::navigation:
      return window.navigation({event.url, event.initiation, false}, now);
    case Event::Kind::redirect:
      return window.navigation({event.url, event.initiation, true}, now);
    case Event::Kind::new_window:
      return window.new_window(event.url, event.initiation, now);
    case Event::Kind::load_started:
      window.load_started();
      return {};
    case Event::Kind::load_failed:
      return window.load_failed(event.url, LoadFailure::other, now);
    case Event::Kind::load_failed_on_policy:
      return window.load_failed(event.url, LoadFailure::policy, now);
    case Event::Kind::committed:
      return window.load_committed(event.url);
    case Event::Kind::press:
      window.user_input();
      return {};
  }
  return {};
}

std::vector<std::string> lines_of(const NavigationSteps& steps) {
  std::vector<std::string> lines;
  for (const auto& line : steps.lines) {
    lines.push_back((line.level == platform::LogLevel::Info ? "I " : "W ") + line.text);
  }
  return lines;
}

class WindowNavigationTest : public testing::TestWithParam<Scenario> {};

TEST_P(WindowNavigationTest, AnswersEachEventOfTheWindow) {
  WindowNavigation window("main", shell_config(), [](std::string_view url) { return url != UNREADABLE; });
  size_t index = 0;
  for (const auto& [event, expect] : GetParam().steps) {
    const auto steps = run(window, event);
    const std::string where = "step " + std::to_string(index++) + ": " + event.url;
    EXPECT_EQ(steps.stop_engine, expect.stop_engine) << where;
    EXPECT_EQ(lines_of(steps), expect.lines) << where;
    EXPECT_EQ(steps.build_filter.has_value(), expect.build_filter) << where;
    EXPECT_EQ(steps.go_back, expect.go_back) << where;
    EXPECT_EQ(steps.load, expect.load) << where;
    EXPECT_EQ(steps.open_in_browser, expect.open_in_browser) << where;
  }
}

const std::string AWAY = "https://example.com/a";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, WindowNavigationTest,
    testing::Values(
        Scenario{
            "the_first_load_of_the_backend_waits_for_the_filter_and_the_latest_shell_load_wins",
            {{shell_load(BACKEND), {.build_filter = true}},
             {shell_load("http://127.0.0.1:33343/next"), {}},
             {filter_built(), {.load = "http://127.0.0.1:33343/next"}},
             {shell_load("http://127.0.0.1:33343/again"), {.load = "http://127.0.0.1:33343/again"}},
             {shell_load(std::string(pages::CRASH_PAGE_URL)), {.load = std::string(pages::CRASH_PAGE_URL)}},
             // Another port is another backend: the filter is built anew.
             {shell_load("http://127.0.0.1:40000/"), {.build_filter = true}},
             {filter_built(), {.load = "http://127.0.0.1:40000/"}}}},
        Scenario{"with_the_filter_frames_may_show_other_sites",
                 then(at_the_backend(),
                      {{navigation("https://maps.example.com/embed"), LET_THROUGH},
                       {navigation("mailto:someone@example.com"), refused("mailto:someone@example.com")}})},
        Scenario{
            "without_the_filter_every_frame_is_held_to_the_windows_rule",
            {{shell_load(BACKEND), {.build_filter = true}},
             {filter_failed(),
              {.lines = {"W window \"main\": the navigation filter could not be built (no room on the disk); "
                         "frames are held to the window's rule"},
               .load = BACKEND}},
             {navigation("https://maps.example.com/embed"), to_browser("https://maps.example.com/embed")},
             {navigation("http://127.0.0.1:33343/page"), LET_THROUGH}}},
        Scenario{"the_shells_own_addresses_are_never_stopped",
                 {{shell_load("data:text/html;base64,"), {.load = "data:text/html;base64,"}},
                  {navigation("data:text/html;base64,"), LET_THROUGH},
                  {committed("data:text/html;base64,"), {}},
                  {navigation("data:text/html,other"), refused("data:text/html,... (20 bytes)")}}},
        Scenario{"a_blocked_top_frame_load_after_a_press_goes_to_the_browser_once",
                 then(at_the_backend(), {{press(), {}},
                                         {navigation(AWAY, G::user_gesture), LET_THROUGH},
                                         {blocked(AWAY, 10), to_browser(AWAY)},
                                         // The press is used up: the same address again is too soon.
                                         {navigation(AWAY, G::user_gesture, 20), LET_THROUGH},
                                         {blocked(AWAY, 30), too_soon(AWAY)},
                                         // A press counts for the navigation it started only: a failure
                                         // that no navigation of its own preceded is not the user's.
                                         {press(), {}},
                                         {blocked(AWAY, 40), QUIET_REFUSAL}})},
        Scenario{"a_blocked_redirect_is_known_by_the_address_it_was_sent_to",
                 then(at_the_backend(),
                      {{navigation("http://127.0.0.1:33343/go"), LET_THROUGH},
                       {redirect("https://example.com/r?token=1"), LET_THROUGH},
                       {blocked("http://127.0.0.1:33343/go"), to_browser("https://example.com/r?token=1")},
                       // Once settled, a later failure is the app page's own.
                       {blocked("http://127.0.0.1:33343/go"), LET_THROUGH}})},
        Scenario{
            "a_redirect_counts_only_for_the_load_it_came_in_and_a_policy_failure",
            then(at_the_backend(), {{redirect("https://example.com/r"), LET_THROUGH},
                                    {load_started(), {}},
                                    {blocked("http://127.0.0.1:33343/go"), LET_THROUGH},
                                    {redirect("https://example.com/r"), LET_THROUGH},
                                    {load_failed("http://127.0.0.1:33343/go"), LET_THROUGH},
                                    {blocked("mailto:x@example.com"), refused("mailto:x@example.com")}})},
        Scenario{
            "new_windows_open_here_in_the_browser_or_nowhere",
            then(at_the_backend(),
                 {{new_window("http://127.0.0.1:33343/other?x=1"),
                   {.stop_engine = true,
                    .lines =
                        {"I window \"main\": a new window for http://127.0.0.1:33343/other?... opens in this "
                         "window"},
                    .load = "http://127.0.0.1:33343/other?x=1"}},
                  {new_window(AWAY, G::user_gesture), to_browser(AWAY)},
                  {new_window("file:///etc/passwd"),
                   {.stop_engine = true,
                    .lines = {"W window \"main\": refused a new window for file:///etc/passwd"}}}})},
        Scenario{
            "a_top_level_document_that_slipped_through_is_undone",
            then(at_the_backend(), {{committed("about:blank"),
                                     {.lines = {"W window \"main\": refused a navigation to about:blank"},
                                      .go_back = true,
                                      .load = BACKEND}},
                                    {committed("http://127.0.0.1:33343/fine"), {}},
                                    {committed(std::string(pages::LOADING_PAGE_URL)), {}}})},
        Scenario{"hand_offs_without_a_press_are_one_a_second_and_their_refusals_one_line_a_second",
                 {{navigation(AWAY, G::not_known, 0), to_browser(AWAY)},
                  {navigation(AWAY, G::not_known, 200), too_soon(AWAY)},
                  {navigation(AWAY, G::not_known, 500), QUIET_REFUSAL},
                  {navigation(AWAY, G::not_known, 1000), to_browser(AWAY)},
                  {navigation(AWAY, G::not_known, 1100), QUIET_REFUSAL},
                  {navigation(AWAY, G::not_known, 1300),
                   too_soon(AWAY, " (and 2 more since the last such line)")}}},
        Scenario{"an_address_the_desktop_cannot_read_is_refused_and_costs_no_hand_off",
                 {{navigation(std::string(UNREADABLE)),
                   {.stop_engine = true,
                    .lines = {"W window \"main\": refused a navigation to " + std::string(UNREADABLE) +
                              ", an address it cannot read"}}},
                  {navigation(AWAY, G::not_known, 10), to_browser(AWAY)}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WindowNavigation, TracesADownloadToWhatStartedItAndWhoseAddressItHas) {
  WindowNavigation window("main", shell_config(), [](std::string_view) { return true; });
  const auto now = WindowNavigation::Clock::now();
  window.shell_load(BACKEND);
  window.filter_built(std::nullopt);
  const std::string file = "http://127.0.0.1:33343/report.csv";
  window.navigation({file, G::user_gesture, false}, now);
  window.response(file, file, FrameKind::top);
  const std::string blob = "blob:http://127.0.0.1:33343/5f1c";
  window.navigation({blob, G::user_gesture, false}, now);
  // A frame of another site, whose response came after a redirect.
  window.navigation({"https://example.com/get", G::not_known, false}, now);
  window.response("https://example.com/get", "https://cdn.example.com/file", FrameKind::inner);

  const struct {
    std::string url;
    FrameKind frame;
    G initiation;
    AddressOwner owner;
  } cases[] = {
      {file, FrameKind::top, G::user_gesture, AddressOwner::app},
      {blob, FrameKind::not_known, G::user_gesture, AddressOwner::app},
      {"blob:https://example.com/77", FrameKind::not_known, G::not_known, AddressOwner::other},
      {"https://example.com/get", FrameKind::inner, G::not_known, AddressOwner::other},
      {"https://cdn.example.com/file", FrameKind::inner, G::not_known, AddressOwner::other},
      {"http://localhost:4000/export", FrameKind::not_known, G::not_known, AddressOwner::app},
      {"http://127.0.0.1:33344/file", FrameKind::not_known, G::not_known, AddressOwner::other},
  };
  for (const auto& c : cases) {
    const auto source = window.download_source(c.url);
    EXPECT_EQ(source.frame, c.frame) << c.url;
    EXPECT_EQ(source.initiation, c.initiation) << c.url;
    EXPECT_EQ(source.owner, c.owner) << c.url;
  }
}

TEST(WindowNavigation, TheBackendsAddressesAreTheAppsOnlyOnceTheShellSentTheWindowThere) {
  WindowNavigation window("main", shell_config(), [](std::string_view) { return true; });
  EXPECT_FALSE(window.is_app_address("http://127.0.0.1:33343/"));
  EXPECT_TRUE(window.is_app_address("http://localhost:4000/"));
  window.shell_load(BACKEND);
  EXPECT_TRUE(window.is_app_address("http://127.0.0.1:33343/x"));
  // The built-in pages are the shell's, not addresses a download may have.
  EXPECT_FALSE(window.is_app_address(pages::LOADING_PAGE_URL));
}

TEST(HandOffOutcome, SaysWhatTheBrowserDidWithTheLoggableAddress) {
  EXPECT_EQ(hand_off_outcome("main", "https://example.com/a?secret=1", std::nullopt),
            (LogLine{platform::LogLevel::Info,
                     "window \"main\": opened https://example.com/a?... in the default browser"}));
  EXPECT_EQ(
      hand_off_outcome("w2", "https://example.com/", "no handler"),
      (LogLine{platform::LogLevel::Warn,
               "window \"w2\": could not open https://example.com/ in the default browser: no handler"}));
}

}  // namespace
}  // namespace kesta::content_policy
