#include "content_policy/window_navigation.h"

#include <utility>

#include "content_policy/loggable_url.h"

namespace kesta::content_policy {

namespace {

using platform::LogLevel;

// A blob: address carries the origin of the page that made it.
constexpr std::string_view BLOB_PREFIX = "blob:";

}  // namespace

WindowNavigation::WindowNavigation(std::string label, const config::ShellConfig& config,
                                   AddressReader desktop_reads)
    : m_label(std::move(label)), m_policy(config), m_desktop_reads(std::move(desktop_reads)) {}

NavigationSteps WindowNavigation::shell_load(const std::string& url) {
  m_shell_urls.insert(url);
  m_last_shell_url = url;
  if (!http_origin(url)) m_history.note_shell_page(url);
  NavigationSteps steps;
  if (m_waiting_load) {
    // Loads keep their order: this one replaces the one still waiting.
    m_waiting_load = url;
    return steps;
  }
  auto origin = http_origin(url);
  if (origin && *origin != m_policy.backend_origin()) {
    m_policy.set_backend_origin(*origin);
    m_waiting_load = url;
    steps.build_filter = m_policy.top_level_filter_rules();
    return steps;
  }
  steps.load = url;
  return steps;
}

NavigationSteps WindowNavigation::filter_built(std::optional<std::string> failure) {
  NavigationSteps steps;
  // Without the filter the frames cannot be told from the window, and the
  // window staying in the app comes first: every frame is judged as the
  // window's own page.
  m_filter_active = !failure;
  if (failure) {
    steps.lines.push_back({LogLevel::Warn, "window \"" + m_label +
                                               "\": the navigation filter could not be built (" + *failure +
                                               "); frames are held to the window's rule"});
  }
  if (m_waiting_load) steps.load = std::move(*std::exchange(m_waiting_load, std::nullopt));
  return steps;
}

NavigationSteps WindowNavigation::navigation(const NavigationRequest& request, Clock::time_point now) {
  NavigationSteps steps;
  const std::string& url = request.url;
  if (request.history_step && !m_history.allows_step_to(url)) {
    steps.lines.push_back(
        {LogLevel::Info,
         "window \"" + m_label + "\": refused a step through the history to " + loggable_url(url)});
    steps.stop_engine = true;
    return steps;
  }
  if (m_shell_urls.contains(url)) {
    m_trail.note_navigation(url, request.initiation);
    return steps;
  }
  const auto verdict = m_filter_active ? m_policy.judge_any_frame(url) : m_policy.judge_top_level(url);
  if (verdict == NavigationVerdict::allow) {
    // Let through for a frame; should it be the top frame's, the filter
    // stops it and the failed load comes back by this address.
    if (request.redirect && m_policy.judge_top_level(url) != NavigationVerdict::allow)
      m_redirect_elsewhere = url;
    m_trail.note_navigation(url, request.initiation);
    return steps;
  }
  if (verdict == NavigationVerdict::open_in_browser) {
    steps = hand_off(url, request.initiation, now);
  } else {
    steps.lines.push_back(refused_navigation(url));
  }
  steps.stop_engine = true;
  return steps;
}

NavigationSteps WindowNavigation::new_window(const std::string& url, Initiation initiation,
                                             Clock::time_point now) {
  // Pages open windows only through the script interface, where the
  // permission table decides; a link's target or window.open() is no way
  // around it: the app's own pages open in this window, and everything else
  // is the browser's or nobody's.
  NavigationSteps steps;
  const std::string shown = loggable_url(url);
  switch (m_policy.judge_top_level(url)) {
    case NavigationVerdict::allow:
      steps.lines.push_back({LogLevel::Info, "window \"" + m_label + "\": a new window for " + shown +
                                                 " opens in this window"});
      steps.load = url;
      break;
    case NavigationVerdict::open_in_browser:
      steps = hand_off(url, initiation, now);
      break;
    case NavigationVerdict::refuse:
      steps.lines.push_back(
          {LogLevel::Warn, "window \"" + m_label + "\": refused a new window for " + shown});
      break;
  }
  steps.stop_engine = true;
  return steps;
}

void WindowNavigation::response(std::string_view requested, std::string_view answered, FrameKind frame) {
  // The request's address is the one a download reports; the response's
  // differs after a redirect.
  if (!answered.empty()) m_trail.note_response(std::string(answered), frame);
  if (!requested.empty()) m_trail.note_response(std::string(requested), frame);
}

void WindowNavigation::load_started() { m_redirect_elsewhere.reset(); }

NavigationSteps WindowNavigation::load_failed(std::string_view failed_url, LoadFailure failure,
                                              Clock::time_point now) {
  // The failed loads of the app's own pages are ordinary failures; any other
  // top-frame load was stopped on the way out, and the window stays on the
  // page it shows.
  std::string url(failed_url);
  auto redirect = std::exchange(m_redirect_elsewhere, std::nullopt);
  if (redirect && failure == LoadFailure::policy) url = *redirect;
  NavigationSteps steps;
  switch (m_policy.judge_top_level(url)) {
    case NavigationVerdict::allow:
      return steps;
    case NavigationVerdict::open_in_browser:
      steps = hand_off(url, m_trail.take_initiation(url), now);
      break;
    case NavigationVerdict::refuse:
      steps.lines.push_back(refused_navigation(url));
      break;
  }
  steps.stop_engine = true;
  return steps;
}

NavigationSteps WindowNavigation::load_committed(std::string_view url) {
  NavigationSteps steps;
  m_history.note_committed(is_app_address(url));
  if (m_shell_urls.contains(url) || m_policy.judge_top_level(url) == NavigationVerdict::allow) return steps;
  steps.lines.push_back(refused_navigation(url));
  // Back to the page the window showed, which the engine keeps in its page
  // cache; else to the shell's last destination.
  steps.go_back = true;
  steps.load = m_last_shell_url;
  return steps;
}

bool WindowNavigation::is_app_address(std::string_view url) const {
  return http_origin(url) && m_policy.judge_top_level(url) == NavigationVerdict::allow;
}

bool WindowNavigation::is_shell_page(std::string_view url) const {
  return m_shell_urls.contains(url) && !http_origin(url);
}

DownloadSource WindowNavigation::download_source(std::string_view url) const {
  std::string_view owner_url = url;
  if (owner_url.starts_with(BLOB_PREFIX)) owner_url.remove_prefix(BLOB_PREFIX.size());
  return {m_trail.frame_of(url), m_trail.initiation_of(url),
          is_app_address(owner_url) ? AddressOwner::app : AddressOwner::other};
}

NavigationSteps WindowNavigation::hand_off(const std::string& url, Initiation initiation,
                                           Clock::time_point now) {
  NavigationSteps steps;
  // The address goes to the desktop's handler as one argument of a program
  // started without a shell, and only http and https addresses that the
  // desktop can read get that far.
  if (!http_origin(url) || !m_desktop_reads || !m_desktop_reads(url)) {
    steps.lines.push_back({LogLevel::Warn, "window \"" + m_label + "\": refused a navigation to " +
                                               loggable_url(url) + ", an address it cannot read"});
    return steps;
  }
  // Each hand-off starts a program: a page must not start them in a loop.
  const auto decision = m_hand_offs.consider(initiation, now);
  if (decision.allowed) {
    steps.open_in_browser = url;
  } else if (decision.log_refusal) {
    std::string more;
    if (*decision.log_refusal > 0) {
      more = " (and " + std::to_string(*decision.log_refusal) + " more since the last such line)";
    }
    steps.lines.push_back(
        {LogLevel::Warn, "window \"" + m_label + "\": refused to open " + loggable_url(url) +
                             " in the default browser, too soon after the last one" + more});
  }
  return steps;
}

LogLine WindowNavigation::refused_navigation(std::string_view url) const {
  return {LogLevel::Warn, "window \"" + m_label + "\": refused a navigation to " + loggable_url(url)};
}

LogLine hand_off_outcome(std::string_view label, std::string_view url, std::optional<std::string> failure) {
  const std::string window = "window \"" + std::string(label) + "\": ";
  if (!failure) return {LogLevel::Info, window + "opened " + loggable_url(url) + " in the default browser"};
  return {LogLevel::Warn,
          window + "could not open " + loggable_url(url) + " in the default browser: " + *failure};
}

}  // namespace kesta::content_policy
