#include "content_policy/download_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace kesta::content_policy {
namespace {

using F = FrameKind;
using G = Initiation;
using O = AddressOwner;
using V = DownloadVerdict;

struct Case {
  F frame;
  G initiation;
  O owner;
  V verdict;
  const char* reason;
};

TEST(JudgeDownload, OnlyTheAppsPageOnAUsersClickMayAsk) {
  const Case cases[] = {
      {F::top, G::user_gesture, O::app, V::ask_where_to_save, ""},
      // A link with the download attribute: no frame response to trace, but
      // only a page of the address's own origin can start it.
      {F::not_known, G::user_gesture, O::app, V::ask_where_to_save, ""},
      {F::top, G::not_known, O::app, V::refuse, "not started by a click or key press"},
      {F::not_known, G::not_known, O::app, V::refuse, "not started by a click or key press"},
      {F::inner, G::user_gesture, O::app, V::refuse, "started by a frame inside the page"},
      {F::inner, G::not_known, O::other, V::refuse, "started by a frame inside the page"},
      {F::inner, G::user_gesture, O::other, V::refuse, "started by a frame inside the page"},
      {F::top, G::user_gesture, O::other, V::refuse, "not from the app's own pages"},
      {F::not_known, G::user_gesture, O::other, V::refuse, "not from the app's own pages"},
      {F::top, G::not_known, O::other, V::refuse, "not from the app's own pages"},
  };
  for (const auto& c : cases) {
    const DownloadSource source{c.frame, c.initiation, c.owner};
    const std::string where = std::to_string(static_cast<int>(c.frame)) + "/" +
                              std::to_string(static_cast<int>(c.initiation)) + "/" +
                              std::to_string(static_cast<int>(c.owner));
    EXPECT_EQ(judge_download(source), c.verdict) << where;
    if (c.verdict == V::refuse) {
      EXPECT_EQ(refusal_reason(source), c.reason) << where;
    }
  }
}

TEST(DownloadTrail, TracesADownloadToTheLatestNavigationAndResponseOfItsAddress) {
  DownloadTrail trail;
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
  for (size_t i = 0; i < DownloadTrail::KEPT; ++i) {
    trail.note_navigation("http://127.0.0.1:33343/" + std::to_string(i), G::user_gesture);
    trail.note_response("http://127.0.0.1:33343/" + std::to_string(i), F::top);
  }
  EXPECT_EQ(trail.frame_of(file), F::not_known);
  EXPECT_EQ(trail.initiation_of(file), G::not_known);
  EXPECT_EQ(trail.frame_of("http://127.0.0.1:33343/0"), F::top);
}

}  // namespace
}  // namespace kesta::content_policy
