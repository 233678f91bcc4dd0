#pragma once

// Which downloads a window lets through, and what it knows of where each one
// came from.
//
// A download saves a file of the page's choosing on the user's disk, so a
// page gets one only by asking the user: the file chooser opens for a
// download that the app's own page started in the top frame on a click or
// key press of the user's, and every other download is cancelled before a
// byte of it is written. Pure logic; main thread only.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "content_policy/hand_off_limiter.h"

namespace kesta::content_policy {

// The frame whose navigation became the download. A download that the
// engine starts without a response of a frame (a link with the download
// attribute) has none the shell can tell.
enum class FrameKind { top, inner, not_known };

// Whose address the download has: the app's (the backend's origin or the
// front-end address, a blob: of theirs included) or anyone else's.
enum class AddressOwner { app, other };

struct DownloadSource {
  FrameKind frame = FrameKind::not_known;
  Initiation initiation = Initiation::not_known;
  AddressOwner owner = AddressOwner::other;
};

enum class DownloadVerdict { ask_where_to_save, refuse };

DownloadVerdict judge_download(const DownloadSource& source);

// Why a refused download was refused, for the log ("started by a frame
// inside the page", ...).
std::string_view refusal_reason(const DownloadSource& source);

// The latest navigations and responses of one window, by address, so that a
// download can be traced back to them: the engine's download says neither
// which frame nor what started it.
class DownloadTrail {
 public:
  static constexpr size_t KEPT = 32;

  void note_navigation(std::string url, Initiation initiation);
  void note_response(std::string url, FrameKind frame);

  // What the latest navigation and response for `url` said; not_known for
  // what there was none of.
  FrameKind frame_of(std::string_view url) const;
  Initiation initiation_of(std::string_view url) const;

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
