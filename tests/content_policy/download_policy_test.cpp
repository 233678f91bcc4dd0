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

}  // namespace
}  // namespace kesta::content_policy
