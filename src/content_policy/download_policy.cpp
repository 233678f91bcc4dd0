#include "content_policy/download_policy.h"

namespace kesta::content_policy {

DownloadVerdict judge_download(const DownloadSource& source) {
  // A download the engine starts without a frame's response (a link with
  // the download attribute) has an address of the same origin as the frame
  // whose link it was: an address of the app's means a page of the app's.
  const bool app_page = source.owner == AddressOwner::app && source.frame != FrameKind::inner;
  return app_page && source.initiation == Initiation::user_gesture ? DownloadVerdict::ask_where_to_save
                                                                   : DownloadVerdict::refuse;
}

std::string_view refusal_reason(const DownloadSource& source) {
  if (source.frame == FrameKind::inner) return "started by a frame inside the page";
  if (source.owner != AddressOwner::app) return "not from the app's own pages";
  if (source.initiation != Initiation::user_gesture) return "not started by a click or key press";
  return "not refused";
}

}  // namespace kesta::content_policy
