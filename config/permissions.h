#pragma once

// The compiled-in permission table for requests that page scripts send to the
// shell, and the access check that the shell runs before performing one.
//
// The table is built once at start-up and never changes afterwards, so the
// access check may run on any thread at the same time without locking. All of
// this is pure logic: no toolkit, no web engine, no I/O.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob.h"
#include "config/operations.h"
#include "config/page_addresses.h"
#include "config/shell_config.h"

namespace kesta::config {

// One program that the run-a-program operation may start. The program is
// named exactly as the child-process facility resolves it: the bare file name
// of an executable packaged beside the shell's own, e.g. "desktop". A scope
// entry allows the program with no arguments.
struct ScopeEntry {
  std::string program;
  bool packaged_with_shell = false;
};

// One entry of the table: it allows one operation to pages in windows whose
// label matches one of the patterns and whose origin fits.
struct WebGrant {
  std::string operation;
  std::vector<std::string> window_patterns;  // globs: '*' any run, '?' one character
  ContentOrigin origin = ContentOrigin::local;
  std::string url_pattern;        // remote entries only; see url_matches_pattern()
  std::vector<ScopeEntry> scope;  // only for RUN_PROGRAM_OPERATION
};

// Operation to its entries. There are no entries that deny: an operation
// without entries is refused to everyone. Read-only once built.
class PermissionTable {
 public:
  explicit PermissionTable(std::vector<WebGrant> entries);

  // The entries for the operation; empty when the table has none.
  std::span<const WebGrant> lookup(std::string_view operation) const;

  // The operations that have entries, in name order.
  std::vector<std::string_view> operations() const;

 private:
  std::map<std::string, std::vector<WebGrant>, std::less<>> m_entries;
};

// Builds the compiled-in table: every operation of LOCAL_OPERATION_LISTS for
// local content in any window, and BACKEND_PAGE_OPERATIONS for local content
// and for the backend's pages in the window "main". The run-a-program scope
// names the packaged backend, if the configuration packages it.
PermissionTable build_permission_table(const ShellConfig& config);
// Asked at the moment of a request from a page under the front-end address,
// and for no other page: whether the server behind that address is the
// user's own. Any local user can listen on the front end's port, so the
// address alone says nothing about who serves the page.
using FrontEndServerCheck = std::function<bool()>;

struct AccessRequest {
  std::string_view operation;
  std::string_view window_label;
  std::string_view page_url;
  // Only read for RUN_PROGRAM_OPERATION: the program to run and its arguments.
  std::optional<std::string_view> program = std::nullopt;
  std::span<const std::string> arguments = {};
  // A page under the front-end address is local content only when this
  // answers yes; without it, such a page is remote content like any other.
  FrontEndServerCheck front_end_is_users_own = {};
};

struct AccessDecision {
  bool allowed = false;
  // The scopes of the matching entries, when the request is allowed.
  std::vector<ScopeEntry> scope;
};

// Decides one request from a page script. A refused request must not be
// performed.
AccessDecision check_access(const PermissionTable& table, const ShellConfig& config,
                            const AccessRequest& request);

}  // namespace kesta::config
