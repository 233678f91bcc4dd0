#pragma once

// The latest navigations and responses of one window, by address.
//
// The engine's later reports about a load say less than its first question
// did: a failed load does not say whether a press of the user's started it,
// and a download names neither its frame nor what started it. So the window
// notes every navigation it lets through (with what started it) and every
// response (with its frame), and those reports are traced back to them by
// their address. Pure logic; one per window, main thread only.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "content_policy/hand_off_limiter.h"

namespace kesta::content_policy {

// The frame whose navigation got a response. A download that the engine
// starts without a response of a frame (a link with the download attribute)
// has none the shell can tell.
enum class FrameKind { top, inner, not_known };

class NavigationTrail {
 public:
  // How many navigations, and how many responses, are kept.
  static constexpr size_t KEPT = 32;

  void note_navigation(std::string url, Initiation initiation);
  void note_response(std::string url, FrameKind frame);

  // What the latest navigation and response for `url` said; not_known for
  // what there was none of.
  FrameKind frame_of(std::string_view url) const;
  Initiation initiation_of(std::string_view url) const;

  // What started the latest navigation to `url`, which is then forgotten:
  // one press of the user's starts one hand-off at most, however often the
  // address fails afterwards.
  Initiation take_initiation(std::string_view url);

 private:
  template <class T>
  struct Entry {
    std::string url;
    T value;
  };
  std::deque<Entry<Initiation>> m_navigations;
  std::deque<Entry<FrameKind>> m_responses;
};

}  // namespace kesta::content_policy
