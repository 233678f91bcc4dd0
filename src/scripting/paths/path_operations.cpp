#include "scripting/paths/path_operations.h"

#include <vector>

namespace kesta::scripting::paths {

namespace {

// Whether a path starts at the root, where ".." has nowhere further to go.
enum class PathStart { Relative, Root };

// The names of a path, with "." dropped and ".." folded where there is a
// name before it to fold.
std::vector<std::string_view> folded_names(std::string_view path, PathStart start_at) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (start_at == PathStart::Relative) {
        // A relative path keeps what it cannot fold; the root has no parent.
        names.push_back(name);
      }
      continue;
    }
    names.push_back(name);
  }
  return names;
}

std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

// "/" and the names. The short strings here are built by appending single
// characters: GCC 12 warns falsely (-Wrestrict, its bug 105651) about
// `"/" + name` and `name = "."` once they are inlined in an optimised build.
// Plain operators can come back with a compiler that has the fix.
std::string rooted(std::string_view names) {
  std::string out;
  out.reserve(names.size() + 1);
  out += '/';
  out += names;
  return out;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing_slash = path.back() == '/';
  std::string names = joined(folded_names(path, absolute ? PathStart::Root : PathStart::Relative));
  if (names.empty() && !absolute) names.push_back('.');
  if (trailing_slash && !names.empty()) names += '/';
  return absolute ? rooted(names) : names;
}

std::string join(std::span<const std::string> parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!path.empty()) path += '/';
    path += part;
  }
  return normalize(path);
}

std::optional<std::string> resolve(std::span<const std::string> parts) {
  std::string path;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (part->empty()) continue;
    if (path.empty()) {
      path = *part;
    } else {
      std::string longer;
      longer.reserve(part->size() + 1 + path.size());
      longer.append(*part).append("/").append(path);
      path = std::move(longer);
    }
    if (is_absolute(*part)) return rooted(joined(folded_names(path, PathStart::Root)));
  }
  return std::nullopt;
}

std::string directory_name(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_slashes(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return std::string(parent);
}

std::string base_name(std::string_view path, std::string_view suffix) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
    name.remove_suffix(suffix.size());
  return std::string(name);
}

std::string extension(std::string_view path) {
  const std::string name = base_name(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace kesta::scripting::paths
