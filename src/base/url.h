#pragma once

// The shell's one reader of absolute addresses.
//
// Deliberately strict: enough to tell where a page comes from, and nothing a
// browser could read differently. WebKit hands the shell canonical
// addresses, so refusing anything unusual costs real pages nothing, while
// accepting something that a browser reads otherwise could let a foreign
// page pass for a trusted one. Pure logic; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesta {

// Whether a port may be written "*", as address patterns write "any port".
enum class PortRule { exact, wildcard_allowed };

struct Url {
  enum class Port { none, number, any };

  std::string scheme;  // lower case, without the colon
  bool has_authority = false;
  std::string host;  // lower case; IPv6 literals keep their brackets
  Port port_kind = Port::none;
  uint16_t port = 0;
  // Views into the text that was read: valid as long as it is.
  std::string_view path;
  std::string_view query;     // without the '?'
  std::string_view fragment;  // without the '#'
};

// Reads `text` as "scheme:[//host[:port]]path[?query][#fragment]". Refused:
// blanks, control characters, backslashes and bytes outside ASCII anywhere
// (browsers drop or rewrite them), userinfo, hosts with escapes or other
// unusual characters, and ports that are empty or above 65535.
std::optional<Url> read_url(std::string_view text, PortRule rule = PortRule::exact);

// The scheme of `text` in lower case, without its colon; empty when `text`
// does not begin with one. Reads nothing after the colon, so it answers for
// addresses that read_url() refuses too.
std::string url_scheme(std::string_view text);

// `text` with ASCII capitals in lower case, as schemes and hosts compare.
std::string ascii_lower(std::string_view text);

}  // namespace kesta
