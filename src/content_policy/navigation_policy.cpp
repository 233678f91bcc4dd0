#include "content_policy/navigation_policy.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "config/permissions.h"

namespace kesta::content_policy {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme in lower case, without its colon; empty when there is none.
std::string scheme_of(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url.front())) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(lower(c));
  }
  return scheme;
}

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
  return is_web_scheme(scheme_of(url)) ? NavigationVerdict::open_in_browser : NavigationVerdict::refuse;
}

NavigationVerdict NavigationPolicy::judge_any_frame(std::string_view url) const {
  if (judge_top_level(url) == NavigationVerdict::allow) return NavigationVerdict::allow;
  const std::string scheme = scheme_of(url);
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
  return scheme_of(url) == content_scheme;
}

std::optional<std::string> http_origin(std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (!is_web_scheme(scheme)) return std::nullopt;
  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  if (const size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit))
      return std::nullopt;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    port = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = {};
  }
  // Userinfo, escapes and the like are refused rather than read.
  const bool plain_host = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '[' || c == ']' || c == ':';
  });
  if (!plain_host) return std::nullopt;
  std::string origin = scheme + "://";
  for (char c : host) origin.push_back(lower(c));
  // Appended piece by piece for the same false warning as in begins_with().
  if (!port.empty()) {
    origin += ':';
    origin += port;
  }
  return origin;
}

}  // namespace kesta::content_policy
