/*
 * Decides from an address alone how a page is treated. Both sides of a comparison go through
 * read_url, with exact ports for real pages and wildcards allowed for patterns. classify_page and
 * is_front_end_page share is_under_front_end, so they agree on what the front end covers. An
 * address that cannot be read gets the narrow answer: remote, false, no port or no match.
 */
#include "config/page_addresses.h"

#include "base/url.h"
#include "config/glob.h"

namespace kesta::config {

namespace {

bool same_place(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.has_authority && b.has_authority && a.host == b.host &&
         a.port_kind == b.port_kind && a.port == b.port;
}

// Whether a path lies at or below a base path. Below a base other than the
// root, paths with dot segments or escaped dots are refused rather than
// resolved, since "/app/../admin" is not under "/app/".
bool path_is_under(std::string_view base, std::string_view path) {
  // A root base accepts every path, so the dot checks below do not apply to it.
  if (base.empty() || base == "/") return true;
  if (path.empty()) return false;
  // This also refuses names that merely start with a dot, such as "/app/.hidden".
  if (path.find("/.") != std::string_view::npos) return false;
  if (ascii_lower(path).find("%2e") != std::string::npos) return false;
  if (base.back() == '/') return path.starts_with(base);
  // The next character must be a slash, so base "/app" covers "/app" and "/app/x" but not
  // "/apple". Indexing is in range because a path that starts with the base and differs from it is
  // longer.
  return path == base || (path.starts_with(base) && path[base.size()] == '/');
}

bool part_matches(std::string_view pattern, std::string_view text) {
  return pattern.empty() || glob_matches(pattern, text);
}

bool is_content_scheme(const Url& page) {
  std::string_view content_scheme = CONTENT_SCHEME;
  content_scheme.remove_suffix(1);  // the colon
  return page.scheme == content_scheme;
}

// The front end's port must be written out as the front-end address writes
// it: "http://localhost:4000/" does not cover "http://localhost/".
bool is_under_front_end(const Url& page, const ShellConfig& config) {
  const auto front_end = read_url(config.front_end_address, PortRule::exact);
  return front_end && same_place(page, *front_end) && path_is_under(front_end->path, page.path);
}

}  // namespace

ContentOrigin classify_page(std::string_view page_url, const ShellConfig& config) {
  const auto page = read_url(page_url, PortRule::exact);
  if (!page) return ContentOrigin::remote;
  if (is_content_scheme(*page) || is_under_front_end(*page, config)) return ContentOrigin::local;
  return ContentOrigin::remote;
}

bool is_front_end_page(std::string_view page_url, const ShellConfig& config) {
  const auto page = read_url(page_url, PortRule::exact);
  return page && is_under_front_end(*page, config);
}

std::optional<uint16_t> front_end_port(const ShellConfig& config) {
  const auto front_end = read_url(config.front_end_address, PortRule::exact);
  if (!front_end || !front_end->has_authority) return std::nullopt;
  if (front_end->port_kind == Url::Port::number) return front_end->port;
  if (front_end->scheme == "http") return uint16_t{80};
  if (front_end->scheme == "https") return uint16_t{443};
  return std::nullopt;
}

std::vector<std::string> script_interface_pages(const ShellConfig& config) {
  std::vector<std::string> patterns;
  for (std::string_view address : {std::string_view(config.front_end_address), BACKEND_URL_PATTERN}) {
    const auto parsed = read_url(address, PortRule::wildcard_allowed);
    if (parsed && parsed->has_authority) patterns.push_back(parsed->scheme + "://" + parsed->host + "/*");
  }
  std::string_view content_scheme = CONTENT_SCHEME;
  content_scheme.remove_suffix(1);  // the colon
  patterns.push_back(std::string(content_scheme) + "://*/*");
  return patterns;
}

bool url_matches_pattern(std::string_view url, std::string_view pattern) {
  const auto wanted = read_url(pattern, PortRule::wildcard_allowed);
  const auto page = read_url(url, PortRule::exact);
  if (!wanted || !page || !wanted->has_authority || !page->has_authority) return false;
  if (page->scheme != wanted->scheme || page->host != wanted->host) return false;
  // A wildcard port skips this test, so a page that writes no port matches too. Otherwise the
  // kinds must agree as well as the numbers, so a written port never equals an omitted one.
  if (wanted->port_kind != Url::Port::any &&
      (page->port_kind != wanted->port_kind || page->port != wanted->port)) {
    return false;
  }
  const bool any_path = wanted->path.empty() || wanted->path == "/";
  return (any_path || glob_matches(wanted->path, page->path)) && part_matches(wanted->query, page->query) &&
         part_matches(wanted->fragment, page->fragment);
}

}  // namespace kesta::config
