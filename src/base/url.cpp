#include "base/url.h"

#include <algorithm>

namespace kesta {

namespace {

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Browsers drop tabs and line feeds anywhere in an address, trim blanks and
// read a backslash as a slash; "http://127.0.0.1\n.evil.com/" is really a
// foreign host. Such addresses are refused instead of being read differently.
bool has_only_plain_characters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && c != '\\';
  });
}

bool is_valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(), [](char c) { return is_hex(c) || c == ':' || c == '.'; });
  }
  // Percent escapes, underscores and the like are refused: a browser would
  // decode or map them into some other host.
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.'; });
}

bool read_authority(std::string_view authority, PortRule rule, Url& url) {
  // Userinfo is refused outright: "http://127.0.0.1@evil.com/" is a page of
  // evil.com, and no page of this system carries credentials in its address.
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!is_valid_host(host)) return false;
  url.host = ascii_lower(host);

  if (!port) return true;
  if (rule == PortRule::wildcard_allowed && *port == "*") {
    url.port_kind = Url::Port::any;
    return true;
  }
  // An empty port is refused too, though browsers read it as the default.
  if (port->empty() || port->size() > 5 || !std::all_of(port->begin(), port->end(), is_digit)) return false;
  uint32_t number = 0;
  for (char c : *port) number = number * 10 + static_cast<uint32_t>(c - '0');
  if (number > 65535) return false;
  url.port_kind = Url::Port::number;
  url.port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

std::string url_scheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) return {};
  const std::string_view scheme = text.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
    return {};
  }
  return ascii_lower(scheme);
}

std::optional<Url> read_url(std::string_view text, PortRule rule) {
  if (text.empty() || !has_only_plain_characters(text)) return std::nullopt;

  Url url;
  url.scheme = url_scheme(text);
  if (url.scheme.empty()) return std::nullopt;

  std::string_view rest = text.substr(url.scheme.size() + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    if (!read_authority(authority, rule, url)) return std::nullopt;
    url.has_authority = true;
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }

  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  url.path = rest;
  return url;
}

}  // namespace kesta
