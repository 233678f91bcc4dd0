/*
 * Walks /proc to find which sockets a set of processes holds. read_process_parents gives the pairs
 * from which process_tree collects the ids below a root, and read_socket_inodes turns such ids
 * into inodes. The steps share no state, so a process may end between them; it then merely adds no
 * inodes.
 */
#include "procfs/process_sockets.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "procfs/numbers.h"
#include "procfs/tcp_reader.h"

namespace kesta::procfs {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The numeric names in a folder of /proc: process ids, or descriptors.
std::vector<std::string> numeric_entries(const std::string& folder) {
  std::vector<std::string> names;
  DirPtr dir(::opendir(folder.c_str()));
  // A process that has ended or may not be read gives an empty list, not an error.
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Digits alone pass, which drops ".", ".." and names such as "self".
    if (decimal<int>(name)) names.emplace_back(name);
  }
  return names;
}

}  // namespace

std::optional<int> parent_in_stat(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // ") S 1234 ...": the state, then the parent.
  std::string_view rest = stat.substr(close + 1);
  // The shortest valid text is a blank, the state, a blank and one digit. Dropping three
  // characters from " S 1234 ..." leaves "1234 ...".
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  return decimal<int>(rest.substr(0, rest.find(' ')));
}

std::optional<uint64_t> socket_inode_in_link(std::string_view target) {
  constexpr std::string_view PREFIX = "socket:[";
  if (!target.starts_with(PREFIX) || !target.ends_with(']')) return std::nullopt;
  return decimal<uint64_t>(target.substr(PREFIX.size(), target.size() - PREFIX.size() - 1));
}

std::vector<int> process_tree(int root, std::span<const ProcessParent> parents) {
  std::multimap<int, int> children;
  for (const ProcessParent& each : parents) {
    if (each.pid != each.parent) children.emplace(each.parent, each.pid);
  }
  std::vector<int> tree{root};
  // Breadth first; a process id is taken once, whatever the table says.
  for (size_t next = 0; next < tree.size(); ++next) {
    // If 11 and 12 are children of 10, and 13 is a child of 11, the result for root 10 is 10, 11,
    // 12, 13.
    const auto [first, last] = children.equal_range(tree[next]);
    for (auto it = first; it != last; ++it) {
      // The search keeps a loop in the table, such as 5 under 6 and 6 under 5, from growing the
      // tree forever.
      if (std::find(tree.begin(), tree.end(), it->second) == tree.end()) tree.push_back(it->second);
    }
  }
  return tree;
}

std::vector<ProcessParent> read_process_parents() {
  std::vector<ProcessParent> parents;
  for (const std::string& name : numeric_entries("/proc")) {
    auto stat = read_proc_text("/proc/" + name + "/stat");
    if (!stat) continue;
    auto parent = parent_in_stat(*stat);
    auto pid = decimal<int>(name);
    if (parent && pid) parents.push_back(ProcessParent{*pid, *parent});
  }
  return parents;
}

std::set<uint64_t> read_socket_inodes(std::span<const int> pids) {
  std::set<uint64_t> inodes;
  for (int pid : pids) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : numeric_entries(folder)) {
      const std::string link = folder + "/" + fd;
      char target[64];
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
      // readlink cuts a long target without notice and adds no terminator, so a full buffer is
      // skipped. A socket link needs at most 29 characters: the prefix of 8, up to 20 digits and
      // the bracket.
      if (length <= 0 || static_cast<size_t>(length) >= sizeof target) continue;
      if (auto inode = socket_inode_in_link(std::string_view(target, static_cast<size_t>(length)))) {
        inodes.insert(*inode);
      }
    }
  }
  return inodes;
}

}  // namespace kesta::procfs
