#include "content_policy/navigation_policy.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/url.h"
#include "config/permissions.h"

namespace kesta::content_policy {

namespace {

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// A literal for WebKit's content-blocker regular expressions.
std::string regex_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$[](){}|\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A pattern for addresses that begin with `text`. Built by appending: GCC 12
// with _FORTIFY_SOURCE reports a false -Wrestrict for "literal" + std::string
// (GCC bug 105329).
std::string begins_with(std::string_view text) {
  std::string pattern = "^";
  pattern += regex_literal(text);
  return pattern;
}

nlohmann::json top_frame_rule(const std::string& url_filter, const char* action) {
  return {{"trigger",
           {{"url-filter", url_filter}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

NavigationPolicy::NavigationPolicy(const config::ShellConfig& config) : m_config(config) {}

NavigationVerdict NavigationPolicy::judge_top_level(std::string_view url) const {
  // The content scheme names the shell's local content when pages ask it for
  // something, but no handler serves documents under it: a window sent
  // there would be left on the engine's error page.
  if (is_content_scheme_address(url)) return NavigationVerdict::refuse;
  const auto& builtin = m_config.web.builtin_pages;
  if (std::find(builtin.begin(), builtin.end(), url) != builtin.end()) return NavigationVerdict::allow;
  if (config::classify_page(url, m_config) == config::ContentOrigin::local) return NavigationVerdict::allow;
  if (!m_backend_origin.empty() && config::url_matches_pattern(url, m_backend_origin)) {
    return NavigationVerdict::allow;
  }
  return is_web_scheme(url_scheme(url)) ? NavigationVerdict::open_in_browser : NavigationVerdict::refuse;
}

NavigationVerdict NavigationPolicy::judge_any_frame(std::string_view url) const {
  if (judge_top_level(url) == NavigationVerdict::allow) return NavigationVerdict::allow;
  const std::string scheme = url_scheme(url);
  // Frames may show other sites; the content filter keeps them out of the
  // top frame.
  if (is_web_scheme(scheme)) return NavigationVerdict::allow;
  // Documents that frames have: the empty document of every new frame, a
  // srcdoc frame, data: and blob: documents. As top-level documents they
  // would strand the window: WebKit refuses data: ones that a page asks for,
  // the content filter blocks blob: ones, and a top-level about:blank that
  // gets through is undone when it commits.
  if (url == "about:blank" || url == "about:srcdoc" || scheme == "data" || scheme == "blob") {
    return NavigationVerdict::allow;
  }
  return NavigationVerdict::refuse;
}

std::string NavigationPolicy::top_level_filter_rules() const {
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back(top_frame_rule(".*", "block"));
  std::vector<std::string> allowed{begins_with(m_config.front_end_address)};
  if (!m_backend_origin.empty()) allowed.push_back(begins_with(m_backend_origin) + "/");
  for (const auto& filter : allowed) rules.push_back(top_frame_rule(filter, "ignore-previous-rules"));
  return rules.dump();
}

bool is_content_scheme_address(std::string_view url) {
  std::string_view content_scheme = config::CONTENT_SCHEME;
  content_scheme.remove_suffix(1);  // the colon
  return url_scheme(url) == content_scheme;
}

std::optional<std::string> http_origin(std::string_view url) {
  const std::string scheme = url_scheme(url);
  if (!is_web_scheme(scheme) || !url.substr(scheme.size() + 1).starts_with("//")) return std::nullopt;
  // The scheme and authority alone: what follows is no part of the origin.
  const auto parsed = read_url(url.substr(0, url.find_first_of("/?#", scheme.size() + 3)));
  if (!parsed || (parsed->port_kind == Url::Port::number && parsed->port == 0)) return std::nullopt;
  // Appended piece by piece for the same false warning as in begins_with().
  std::string origin = scheme;
  origin += "://";
  origin += parsed->host;
  const bool default_port =
      (scheme == "http" && parsed->port == 80) || (scheme == "https" && parsed->port == 443);
  if (parsed->port_kind == Url::Port::number && !default_port) {
    origin += ':';
    origin += std::to_string(parsed->port);
  }
  return origin;
}

}  // namespace kesta::content_policy
