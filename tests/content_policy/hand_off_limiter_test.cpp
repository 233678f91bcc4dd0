#include "content_policy/hand_off_limiter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kesta::content_policy {
namespace {

using G = Initiation;

// One event of a window's life: a press of the user's, or a hand-off at
// `at_ms` and what the limiter must answer.
struct Step {
  bool press = false;
  G initiation = G::not_known;
  int at_ms = 0;
  bool allowed = false;
  std::optional<size_t> log_refusal = std::nullopt;
};

Step press() { return {.press = true}; }
Step allowed(G g, int at_ms) { return {.initiation = g, .at_ms = at_ms, .allowed = true}; }
Step refused(G g, int at_ms, std::optional<size_t> log = std::nullopt) {
  return {.initiation = g, .at_ms = at_ms, .allowed = false, .log_refusal = log};
}

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

class HandOffLimiterTest : public testing::TestWithParam<Scenario> {};

TEST_P(HandOffLimiterTest, LetsThroughWhatTheRulesAllow) {
  HandOffLimiter limiter;
  const auto start = HandOffLimiter::Clock::time_point{} + std::chrono::hours(1);
  int index = 0;
  for (const auto& step : GetParam().steps) {
    ++index;
    if (step.press) {
      limiter.note_user_input();
      continue;
    }
    const auto decision = limiter.consider(step.initiation, start + std::chrono::milliseconds(step.at_ms));
    EXPECT_EQ(decision.allowed, step.allowed) << "step " << index;
    EXPECT_EQ(decision.log_refusal, step.log_refusal) << "step " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, HandOffLimiterTest,
    testing::Values(
        // A page that sets `location` fifteen times in 1.4 s starts the
        // browser at 0 and 1000 ms; the refusals are logged once a second,
        // each line counting those that went unlogged before it.
        Scenario{"script_in_a_loop",
                 [] {
                   std::vector<Step> steps{allowed(G::not_known, 0)};
                   steps.push_back(refused(G::not_known, 100, 0));
                   for (int at = 200; at < 1000; at += 100) steps.push_back(refused(G::not_known, at));
                   steps.push_back(allowed(G::not_known, 1000));
                   steps.push_back(refused(G::not_known, 1100, 8));
                   for (int at = 1200; at < 1500; at += 100) steps.push_back(refused(G::not_known, at));
                   return steps;
                 }()},
        Scenario{"one_second_apart_is_enough",
                 {allowed(G::not_known, 0), refused(G::not_known, 999, 0), allowed(G::not_known, 1999)}},
        // Each press lets one hand-off through at once, even right after
        // another.
        Scenario{"a_press_each",
                 {allowed(G::not_known, 0), press(), allowed(G::user_gesture, 10), press(),
                  allowed(G::user_gesture, 20)}},
        // A click handler that opens several addresses gets one.
        Scenario{"one_per_press",
                 {press(), allowed(G::user_gesture, 0), refused(G::user_gesture, 10, 0),
                  refused(G::user_gesture, 20)}},
        // A navigation the engine does not mark as the user's cannot use a
        // press, and does not use it up either.
        Scenario{
            "a_press_is_for_the_users_navigation",
            {allowed(G::not_known, 0), press(), refused(G::not_known, 10, 0), allowed(G::user_gesture, 20)}},
        // A navigation marked as the user's without a press seen here is
        // held to the time rule.
        Scenario{
            "gesture_without_a_press",
            {allowed(G::user_gesture, 0), refused(G::user_gesture, 500, 0), allowed(G::user_gesture, 1500)}},
        // A refusal line comes at most once a second, whatever is allowed
        // between.
        Scenario{
            "refusal_lines_once_a_second",
            {allowed(G::not_known, 0), refused(G::not_known, 100, 0), press(), allowed(G::user_gesture, 200),
             refused(G::not_known, 300), refused(G::not_known, 1099), refused(G::not_known, 1100, 2)}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kesta::content_policy
