#include "content_policy/download_policy.h"

#include <algorithm>
#include <utility>

namespace kesta::content_policy {

namespace {

template <class Entries, class Value>
void keep(Entries& entries, std::string url, Value value) {
  if (entries.size() == DownloadTrail::KEPT) entries.pop_front();
  entries.push_back({std::move(url), value});
}

template <class Entries, class Value>
Value latest(const Entries& entries, std::string_view url, Value otherwise) {
  auto found =
      std::find_if(entries.rbegin(), entries.rend(), [&](const auto& entry) { return entry.url == url; });
  return found == entries.rend() ? otherwise : found->value;
}

}  // namespace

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

void DownloadTrail::note_navigation(std::string url, Initiation initiation) {
  keep(m_navigations, std::move(url), initiation);
}

void DownloadTrail::note_response(std::string url, FrameKind frame) {
  keep(m_responses, std::move(url), frame);
}

FrameKind DownloadTrail::frame_of(std::string_view url) const {
  return latest(m_responses, url, FrameKind::not_known);
}

Initiation DownloadTrail::initiation_of(std::string_view url) const {
  return latest(m_navigations, url, Initiation::not_known);
}

}  // namespace kesta::content_policy
