#pragma once

// Where the pages of a window may take it.
//
// A window belongs to the app: a new top-level document may come from the
// backend's own origin (the http origin the shell itself sent the window
// to), from the front-end address or be a built-in page. Any other http or
// https address opens in the user's default browser while the window stays
// where it was, and every other scheme is refused, the shell's content
// scheme among them: it holds no documents.
//
// WebKit asks about a navigation before it says which frame it is for, so
// the policy answers twice: judge_any_frame() for that first question, where
// http and https and the documents that frames have are let through, and
// judge_top_level() for new windows and for the top frame, which a content
// filter built from top_level_filter_rules() holds to the same rule before a
// request leaves, and which is checked again when a top-level document
// commits. Pure logic; one instance per window, main thread only.

#include <optional>
#include <string>
#include <string_view>

#include "config/shell_config.h"

namespace kesta::content_policy {

enum class NavigationVerdict { allow, open_in_browser, refuse };

class NavigationPolicy {
 public:
  explicit NavigationPolicy(const config::ShellConfig& config);

  // The origin ("http://127.0.0.1:<port>") that the shell sent the window
  // to; empty until it did.
  const std::string& backend_origin() const { return m_backend_origin; }
  void set_backend_origin(std::string origin) { m_backend_origin = std::move(origin); }

  // A document that would replace the window's page, or open a new window.
  NavigationVerdict judge_top_level(std::string_view url) const;

  // A navigation of some frame of the window, the top one or another.
  NavigationVerdict judge_any_frame(std::string_view url) const;

  // WebKit content-blocker rules (JSON) that block every top-frame document
  // that judge_top_level() does not allow.
  std::string top_level_filter_rules() const;

 private:
  // Owned by the application, which outlives its windows.
  const config::ShellConfig& m_config;
  std::string m_backend_origin;
};

// Whether `url` is under the shell's content scheme, which holds no pages.
bool is_content_scheme_address(std::string_view url);

// "scheme://host[:port]" of an http or https address, written as WebKit
// writes addresses (lower-case host, no default port); nullopt for other
// schemes and for addresses that cannot be read.
std::optional<std::string> http_origin(std::string_view url);

}  // namespace kesta::content_policy
