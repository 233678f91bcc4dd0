#pragma once

// Where a page comes from, by its address: local content (the front end and
// the shell's own content scheme) or remote content, whether an address
// matches a pattern of the permission table, and which pages get the script
// interface. Pure logic; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/shell_config.h"

namespace kesta::config {

// The backend serves its pages from the IPv4 loopback at a port chosen per run.
inline constexpr std::string_view BACKEND_URL_PATTERN = "http://127.0.0.1:*";

enum class ContentOrigin { local, remote };

// Local content lies under the front-end address (same scheme, host and port,
// path below its path) or under the shell's own content scheme; every other
// page, and every address that cannot be parsed, is remote content. This is
// the address alone: a page under the front-end address has its grant only
// while the server behind it is the user's own (see AccessRequest in
// config/permissions.h).
ContentOrigin classify_page(std::string_view page_url, const ShellConfig& config);

// Whether the page lies under the front-end address, by the rule above.
bool is_front_end_page(std::string_view page_url, const ShellConfig& config);

// The TCP port of the front-end address: the one it writes, else its
// scheme's default; nothing when the address cannot be read.
std::optional<uint16_t> front_end_port(const ShellConfig& config);

// Whether an address matches a URL pattern such as "http://127.0.0.1:*".
// Scheme and host must be equal (case-insensitively); the port must be equal,
// or the pattern's port is "*"; a pattern path that is empty or "/", an empty
// pattern query and an empty pattern fragment match anything, other ones are
// globs. An address or a pattern that cannot be parsed matches nothing.
bool url_matches_pattern(std::string_view url, std::string_view pattern);

// The pages that get the script interface, as WebKit user-content URL
// patterns ("scheme://host/path", which match every port): the backend's
// pages and local content. The table gives every other page nothing, so
// those go without the interface and the isolated world it needs.
std::vector<std::string> script_interface_pages(const ShellConfig& config);

}  // namespace kesta::config
