/*
 * Keeps two bounded queues, oldest entry first, and answers by searching from the newest end for
 * exactly the same address. An entry that newer ones pushed out reads as not_known, just like one
 * never noted.
 */
#include "content_policy/navigation_trail.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kesta::content_policy {

namespace {

template <class Entries, class Value>
void keep(Entries& entries, std::string url, Value value) {
  // The 33rd entry pushes out the first, so a page that navigates endlessly cannot make the queue
  // grow.
  if (entries.size() == NavigationTrail::KEPT) entries.pop_front();
  entries.push_back({std::move(url), value});
}

template <class Entries>
auto latest(Entries& entries, std::string_view url) {
  return std::find_if(entries.rbegin(), entries.rend(), [&](const auto& entry) { return entry.url == url; });
}

}  // namespace

void NavigationTrail::note_navigation(std::string url, Initiation initiation) {
  keep(m_navigations, std::move(url), initiation);
}

void NavigationTrail::note_response(std::string url, FrameKind frame) {
  keep(m_responses, std::move(url), frame);
}

FrameKind NavigationTrail::frame_of(std::string_view url) const {
  auto found = latest(m_responses, url);
  return found == m_responses.rend() ? FrameKind::not_known : found->value;
}

Initiation NavigationTrail::initiation_of(std::string_view url) const {
  auto found = latest(m_navigations, url);
  return found == m_navigations.rend() ? Initiation::not_known : found->value;
}

Initiation NavigationTrail::take_initiation(std::string_view url) {
  auto found = latest(m_navigations, url);
  if (found == m_navigations.rend()) return Initiation::not_known;
  const Initiation initiation = found->value;
  // A reverse iterator's base() is one element past the one it refers to, so next() is needed for
  // erase() to hit the found entry.
  m_navigations.erase(std::next(found).base());
  return initiation;
}

}  // namespace kesta::content_policy
