#include "config/permissions.h"

#include <algorithm>
#include <cstdint>

#include "base/url.h"
#include "pages/backend_name.h"

namespace kesta::config {

namespace {

// Compile-time checks of the operation lists: every name is
// "facility:operation" in lower_snake_case with its list's facility, no name
// appears twice, and the backend pages' operations are a part of local
// content's.

constexpr bool is_snake_case(std::string_view word) {
  if (word.empty() || word.front() == '_' || word.back() == '_') return false;
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

constexpr std::string_view facility_of(std::string_view operation) {
  return operation.substr(0, operation.find(':'));
}

constexpr bool is_well_formed(std::span<const std::string_view> list) {
  if (list.empty()) return false;
  const std::string_view facility = facility_of(list.front());
  for (std::string_view operation : list) {
    const size_t colon = operation.find(':');
    if (colon == std::string_view::npos || operation.substr(0, colon) != facility) return false;
    if (!is_snake_case(facility) || !is_snake_case(operation.substr(colon + 1))) return false;
  }
  return true;
}

constexpr bool is_local_operation(std::string_view operation) {
  for (auto list : LOCAL_OPERATION_LISTS) {
    if (std::find(list.begin(), list.end(), operation) != list.end()) return true;
  }
  return false;
}

constexpr bool lists_are_sound() {
  size_t count = 0;
  for (auto list : LOCAL_OPERATION_LISTS) {
    if (!is_well_formed(list)) return false;
    for (std::string_view operation : list) {
      ++count;
      size_t seen = 0;
      for (auto other : LOCAL_OPERATION_LISTS) seen += std::count(other.begin(), other.end(), operation);
      if (seen != 1) return false;
    }
  }
  if (count == 0) return false;
  for (std::string_view operation : BACKEND_PAGE_OPERATIONS) {
    if (!is_local_operation(operation)) return false;
  }
  return is_local_operation(RUN_PROGRAM_OPERATION);
}

static_assert(lists_are_sound(), "operation lists must be well formed, unique and cover the backend's");

bool same_place(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.has_authority && b.has_authority && a.host == b.host &&
         a.port_kind == b.port_kind && a.port == b.port;
}

// Whether a path lies at or below a base path. Below a base other than the
// root, paths with dot segments or escaped dots are refused rather than
// resolved, since "/app/../admin" is not under "/app/".
bool path_is_under(std::string_view base, std::string_view path) {
  if (base.empty() || base == "/") return true;
  if (path.empty()) return false;
  if (path.find("/.") != std::string_view::npos) return false;
  if (ascii_lower(path).find("%2e") != std::string::npos) return false;
  if (base.back() == '/') return path.starts_with(base);
  return path == base || (path.starts_with(base) && path[base.size()] == '/');
}

bool part_matches(std::string_view pattern, std::string_view text) {
  return pattern.empty() || glob_matches(pattern, text);
}

bool origin_fits(const WebGrant& entry, ContentOrigin page_origin, std::string_view page_url) {
  if (entry.origin != page_origin) return false;
  return entry.origin == ContentOrigin::local || url_matches_pattern(page_url, entry.url_pattern);
}

bool window_fits(const WebGrant& entry, std::string_view label) {
  return std::any_of(entry.window_patterns.begin(), entry.window_patterns.end(),
                     [label](const std::string& pattern) { return glob_matches(pattern, label); });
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

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

PermissionTable::PermissionTable(std::vector<WebGrant> entries) {
  for (auto& entry : entries) {
    auto& list = m_entries[entry.operation];
    list.push_back(std::move(entry));
  }
}

std::span<const WebGrant> PermissionTable::lookup(std::string_view operation) const {
  const auto found = m_entries.find(operation);
  if (found == m_entries.end()) return {};
  return found->second;
}

std::vector<std::string_view> PermissionTable::operations() const {
  std::vector<std::string_view> names;
  names.reserve(m_entries.size());
  for (const auto& [name, entries] : m_entries) names.emplace_back(name);
  return names;
}

PermissionTable build_permission_table(const ShellConfig& config) {
  // The backend may be run only if the packaging really places it beside the
  // shell; it is then named by its bare file name, as the child-process
  // facility resolves it.
  std::vector<ScopeEntry> run_scope;
  for (const std::string& executable : config.packaging.packaged_executables) {
    if (base_name(executable) == pages::BACKEND_NAME) {
      run_scope.push_back(ScopeEntry{std::string(pages::BACKEND_NAME), true});
      break;
    }
  }

  std::vector<WebGrant> entries;
  for (auto list : LOCAL_OPERATION_LISTS) {
    for (std::string_view operation : list) {
      WebGrant entry;
      entry.operation = std::string(operation);
      entry.window_patterns = {"*", std::string(MAIN_WINDOW_LABEL)};
      entry.origin = ContentOrigin::local;
      if (operation == RUN_PROGRAM_OPERATION) entry.scope = run_scope;
      entries.push_back(std::move(entry));
    }
  }
  for (std::string_view operation : BACKEND_PAGE_OPERATIONS) {
    entries.push_back(
        WebGrant{std::string(operation), {std::string(MAIN_WINDOW_LABEL)}, ContentOrigin::local, "", {}});
    entries.push_back(WebGrant{std::string(operation),
                               {std::string(MAIN_WINDOW_LABEL)},
                               ContentOrigin::remote,
                               std::string(BACKEND_URL_PATTERN),
                               {}});
  }
  return PermissionTable(std::move(entries));
}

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

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching that backtracks only to the last '*': linear in practice
  // and never recursive.
  size_t p = 0;
  size_t t = 0;
  std::optional<size_t> star;
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star) {
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_matches_pattern(std::string_view url, std::string_view pattern) {
  const auto wanted = read_url(pattern, PortRule::wildcard_allowed);
  const auto page = read_url(url, PortRule::exact);
  if (!wanted || !page || !wanted->has_authority || !page->has_authority) return false;
  if (page->scheme != wanted->scheme || page->host != wanted->host) return false;
  if (wanted->port_kind != Url::Port::any &&
      (page->port_kind != wanted->port_kind || page->port != wanted->port)) {
    return false;
  }
  const bool any_path = wanted->path.empty() || wanted->path == "/";
  return (any_path || glob_matches(wanted->path, page->path)) && part_matches(wanted->query, page->query) &&
         part_matches(wanted->fragment, page->fragment);
}

AccessDecision check_access(const PermissionTable& table, const ShellConfig& config,
                            const AccessRequest& request) {
  ContentOrigin origin = classify_page(request.page_url, config);
  // Asked last, and only when the address alone would grant local content's
  // rights: the check reads who listens on the port.
  if (origin == ContentOrigin::local && is_front_end_page(request.page_url, config) &&
      !table.lookup(request.operation).empty() &&
      !(request.front_end_is_users_own && request.front_end_is_users_own())) {
    origin = ContentOrigin::remote;
  }

  std::vector<const WebGrant*> kept;
  for (const WebGrant& entry : table.lookup(request.operation)) {
    if (window_fits(entry, request.window_label) && origin_fits(entry, origin, request.page_url)) {
      kept.push_back(&entry);
    }
  }
  if (kept.empty()) return {};
  if (request.operation != RUN_PROGRAM_OPERATION) return AccessDecision{.allowed = true, .scope = {}};

  // The program must be named exactly as the scope names it: "./desktop",
  // "/bin/desktop" or "desktop/../sh" are other names, whatever they resolve
  // to. The scope lists no arguments, so a request that passes some is
  // refused rather than run without them.
  if (!request.program || !request.arguments.empty()) return {};
  AccessDecision decision;
  for (const WebGrant* entry : kept) {
    for (const ScopeEntry& allowed : entry->scope) {
      decision.scope.push_back(allowed);
      if (allowed.packaged_with_shell && allowed.program == *request.program) decision.allowed = true;
    }
  }
  if (!decision.allowed) return {};
  return decision;
}

}  // namespace kesta::config
