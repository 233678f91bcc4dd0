#include "content_policy/navigation_trail.h"

#include <gtest/gtest.h>

#include <string>

namespace kesta::content_policy {
namespace {

using F = FrameKind;
using G = Initiation;

TEST(NavigationTrail, TracesAReportToTheLatestNavigationAndResponseOfItsAddress) {
  NavigationTrail trail;
  const std::string file = "http://127.0.0.1:33343/file";
  EXPECT_EQ(trail.frame_of(file), F::not_known);
  EXPECT_EQ(trail.initiation_of(file), G::not_known);

  // The user's click in the top frame, then a frame's script asking for the
  // same address: the latest says where the download came from.
  trail.note_navigation(file, G::user_gesture);
  trail.note_response(file, F::top);
  EXPECT_EQ(trail.frame_of(file), F::top);
  EXPECT_EQ(trail.initiation_of(file), G::user_gesture);
  trail.note_navigation(file, G::not_known);
  trail.note_response(file, F::inner);
  EXPECT_EQ(trail.frame_of(file), F::inner);
  EXPECT_EQ(trail.initiation_of(file), G::not_known);

  // Other addresses do not count, and old ones are forgotten.
  EXPECT_EQ(trail.frame_of(file + "?x"), F::not_known);
  for (size_t i = 0; i < NavigationTrail::KEPT; ++i) {
    trail.note_navigation("http://127.0.0.1:33343/" + std::to_string(i), G::user_gesture);
    trail.note_response("http://127.0.0.1:33343/" + std::to_string(i), F::top);
  }
  EXPECT_EQ(trail.frame_of(file), F::not_known);
  EXPECT_EQ(trail.initiation_of(file), G::not_known);
  EXPECT_EQ(trail.frame_of("http://127.0.0.1:33343/0"), F::top);
}

TEST(NavigationTrail, APressIsTakenOnceAndTheNavigationBeforeItIsFoundThen) {
  NavigationTrail trail;
  const std::string away = "https://example.com/";
  trail.note_navigation(away, G::not_known);
  trail.note_navigation(away, G::user_gesture);
  trail.note_response(away, F::top);
  EXPECT_EQ(trail.take_initiation(away), G::user_gesture);
  // The press is used; the older navigation to the address is what is left.
  EXPECT_EQ(trail.initiation_of(away), G::not_known);
  EXPECT_EQ(trail.take_initiation(away), G::not_known);
  // Taking forgets navigations only, not what answered them.
  EXPECT_EQ(trail.frame_of(away), F::top);
}

}  // namespace
}  // namespace kesta::content_policy
