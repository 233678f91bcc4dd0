#include "content_policy/web_process_recovery.h"

#include <gtest/gtest.h>

#include <vector>

namespace kesta::content_policy {
namespace {

using namespace std::chrono_literals;
using Action = WebProcessRecovery::Action;

struct RecoveryCase {
  const char* name;
  // When each unexpected end happens, from an arbitrary start.
  std::vector<std::chrono::milliseconds> ends;
  std::vector<Action> expected;
};

class WebProcessRecoveryTest : public testing::TestWithParam<RecoveryCase> {};

TEST_P(WebProcessRecoveryTest, ReloadsUnlessTheProcessEndedWithinAMinuteOfItsPreviousEnd) {
  const auto start = WebProcessRecovery::Clock::time_point{} + 1000h;
  WebProcessRecovery recovery;
  std::vector<Action> actions;
  for (auto at : GetParam().ends) actions.push_back(recovery.on_unexpected_end(start + at));
  EXPECT_EQ(actions, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WebProcessRecoveryTest,
    testing::Values(
        RecoveryCase{"first_end_reloads", {0ms}, {Action::reload}},
        RecoveryCase{
            "second_end_just_inside_the_minute", {0ms, 59'999ms}, {Action::reload, Action::show_crash_page}},
        RecoveryCase{"second_end_a_minute_later_reloads", {0ms, 60'000ms}, {Action::reload, Action::reload}},
        // The minute counts from the previous end, not from the first one.
        RecoveryCase{"each_end_opens_a_new_minute",
                     {0ms, 70'000ms, 100'000ms},
                     {Action::reload, Action::reload, Action::show_crash_page}},
        // An end while the crash page is shown keeps it.
        RecoveryCase{"ends_after_the_crash_page_keep_it",
                     {0ms, 1'000ms, 2'000ms},
                     {Action::reload, Action::show_crash_page, Action::show_crash_page}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kesta::content_policy
