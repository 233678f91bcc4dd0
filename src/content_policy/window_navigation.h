#pragma once

// Keeps a window in the app: what follows from each event of its web view's
// navigation, by the NavigationPolicy. An address elsewhere on the web opens
// in the user's default browser, other schemes are refused, and each such
// event is one line in the log.
//
// The engine's navigation question does not say which frame it is for, so
// the top frame is held to the rule by a content filter that the engine
// applies before any request leaves: it is built, with the backend's origin,
// when the shell first sends the window to that origin, and the address
// loads once the filter is in place. Until then, and if the filter cannot be
// built, every frame is judged as the window's own page. A blocked
// top-frame load comes back as a failed load, which becomes the browser
// hand-off or the refusal (a blocked redirect, by the address it was sent
// to); a top-level document that needs no load (about:blank) is undone when
// it commits.
//
// Once the window has shown the app, a step through its history to one of
// the shell's own pages is refused (HistoryRule).
//
// Hand-offs to the browser are bounded by a HandOffLimiter: one per press of
// a key or button in the page, else one a second. The navigations and
// responses it lets through go into one NavigationTrail, from which failed
// loads and downloads learn what started them.
//
// Pure logic with the time handed in: the toolkit's glue feeds it the
// engine's events and carries out the NavigationSteps it answers. One per
// window, main thread only.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/shell_config.h"
#include "content_policy/download_policy.h"
#include "content_policy/hand_off_limiter.h"
#include "content_policy/history_rule.h"
#include "content_policy/navigation_policy.h"
#include "content_policy/navigation_steps.h"
#include "content_policy/navigation_trail.h"

namespace kesta::content_policy {

// A navigation of some frame of the window, as the engine asks about it.
struct NavigationRequest {
  std::string url;
  Initiation initiation = Initiation::not_known;
  // Whether a server's redirect made it.
  bool redirect = false;
  // Whether it is a step back or forward through the window's history.
  bool history_step = false;
};

// Why a load failed, as far as the window cares.
enum class LoadFailure {
  // The engine's policy stopped it: the content filter, say.
  policy,
  other,
};

class WindowNavigation {
 public:
  using Clock = HandOffLimiter::Clock;
  // Whether the desktop's URI handler can read an address; the toolkit's
  // own parser answers.
  using AddressReader = std::function<bool(std::string_view url)>;

  // `config` outlives the window.
  WindowNavigation(std::string label, const config::ShellConfig& config, AddressReader desktop_reads);

  // The shell's own navigation, which is never stopped. An http or https
  // address makes its origin the window's own; the load waits until the
  // content filter knows that origin.
  NavigationSteps shell_load(const std::string& url);
  // The content filter asked for is in place, or could not be built
  // (`failure` says why). Either way the load that waited for it goes on.
  NavigationSteps filter_built(std::optional<std::string> failure);

  // The engine asks about a navigation of some frame.
  NavigationSteps navigation(const NavigationRequest& request, Clock::time_point now);
  // A page asks for a new window (a link's target, window.open()).
  NavigationSteps new_window(const std::string& url, Initiation initiation, Clock::time_point now);
  // A response arrived for a frame: at the address asked for and, after a
  // redirect, at the one that answered.
  void response(std::string_view requested, std::string_view answered, FrameKind frame);
  // The top frame's load started, failed or committed (`url` is what the
  // window shows then; empty when it does not say).
  void load_started();
  NavigationSteps load_failed(std::string_view url, LoadFailure failure, Clock::time_point now);
  NavigationSteps load_committed(std::string_view url);
  // A key or button press in the page.
  void user_input() { m_hand_offs.note_user_input(); }

  // Whether `url` is an http address of the app's own: the backend's origin,
  // once the shell sent the window there, or the front-end address.
  bool is_app_address(std::string_view url) const;
  // Whether `url` is one of the shell's own pages that it sent the window to
  // (the loading, failure or crash page).
  bool is_shell_page(std::string_view url) const;
  // Where a download of `url` came from, from the trail.
  DownloadSource download_source(std::string_view url) const;

  const std::string& label() const { return m_label; }

 private:
  NavigationSteps hand_off(const std::string& url, Initiation initiation, Clock::time_point now);
  LogLine refused_navigation(std::string_view url) const;

  std::string m_label;
  NavigationPolicy m_policy;
  AddressReader m_desktop_reads;
  // Every address the shell itself sent the window to, and the last one.
  std::set<std::string, std::less<>> m_shell_urls;
  std::string m_last_shell_url;
  // A redirect elsewhere, since the top frame's last load started: when that
  // load fails on a policy, the filter blocked this address, and the failure
  // names only the address that redirected.
  std::optional<std::string> m_redirect_elsewhere;
  NavigationTrail m_trail;
  HandOffLimiter m_hand_offs;
  // Keeps the history from leading back to the shell's own pages once the
  // app has shown.
  HistoryRule m_history;
  // Set while the content filter is being built; the load that waits for it.
  std::optional<std::string> m_waiting_load;
  // Whether the content filter holds the top frame, so that the other
  // frames may be judged apart from it.
  bool m_filter_active = false;
};

// The line that ends a hand-off: the browser opened the address, or
// `failure` says why it could not.
LogLine hand_off_outcome(std::string_view label, std::string_view url, std::optional<std::string> failure);

}  // namespace kesta::content_policy
