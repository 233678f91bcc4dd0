#include "config/permissions.h"

#include <algorithm>

#include "pages/backend_name.h"

namespace kesta::config {

namespace {

bool origin_fits(const WebGrant& entry, ContentOrigin page_origin, std::string_view page_url) {
  if (entry.origin != page_origin) return false;
  return entry.origin == ContentOrigin::local || url_matches_pattern(page_url, entry.url_pattern);
}

bool window_fits(const WebGrant& entry, std::string_view label) {
  return std::any_of(entry.window_patterns.begin(), entry.window_patterns.end(),
                     [label](const std::string& pattern) { return glob_matches(pattern, label); });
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
