#pragma once

// The path operations of page scripts: text in, text out. Nothing here looks
// at the file system, so "a/../b" is "b" whether or not "a" exists.
//
// Paths are POSIX paths: "/" is the only separator and the root. They are
// handled as bytes; '/' and '.' never occur inside a UTF-8 sequence, so
// names in any script pass through unchanged.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::scripting::paths {

// Folds "." and "..", and runs of slashes into one. An absolute path cannot
// climb above the root ("/.." is "/"); a relative one keeps the ".." it
// cannot fold ("../a"). A trailing slash stays. The empty path is ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/", then normalised; "." when every part
// is empty.
std::string join(std::span<const std::string> parts);

// The parts taken from the last to the first until they form an absolute
// path, then normalised, with no trailing slash except for the root.
// Nothing when no part is absolute: there is no working folder to start
// from.
std::optional<std::string> resolve(std::span<const std::string> parts);

// The path without its last name and the slashes before it: "/a/b/" gives
// "/a", "a" gives ".", "/a" and "/" give "/", "" gives ".".
std::string directory_name(std::string_view path);

// The last name, without trailing slashes: "/a/b/" gives "b", "/" and ""
// give "". A `suffix` is taken off the end, unless it is the whole name.
std::string base_name(std::string_view path, std::string_view suffix = {});

// The last name's extension from its last dot: "a.tar.gz" gives ".gz", "a."
// gives "."; a name that starts with its only dot (".profile"), "." and ".."
// have none (""), nor do names without a dot.
std::string extension(std::string_view path);

bool is_absolute(std::string_view path);

}  // namespace kesta::scripting::paths
