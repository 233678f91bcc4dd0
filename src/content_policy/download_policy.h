#pragma once

// Which downloads a window lets through.
//
// A download saves a file of the page's choosing on the user's disk, so a
// page gets one only by asking the user: the file chooser opens for a
// download that the app's own page started in the top frame on a click or
// key press of the user's, and every other download is cancelled before a
// byte of it is written. Pure logic; main thread only.

#include <string_view>

#include "content_policy/hand_off_limiter.h"
#include "content_policy/navigation_trail.h"

namespace kesta::content_policy {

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

}  // namespace kesta::content_policy
