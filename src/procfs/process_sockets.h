#pragma once

// Which sockets a process and every process below it hold open, from /proc:
// the process tree from each process's parent in /proc/PID/stat, and the
// sockets from the "socket:[inode]" links in /proc/PID/fd. The inode names
// the same socket in /proc/net/tcp, so together they tell which process
// holds a listener.
//
// The parsers are pure; the readers take /proc as it is at that moment and
// skip processes that end, or cannot be read, while they look. The fd links
// of a process are readable for its own user (and root), which covers the
// shell's own children. Any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::procfs {

// The parent's process id in the text of /proc/PID/stat,
// "pid (comm) state ppid ...". The command name may hold spaces and
// parentheses, so the fields are read after its last ')'.
std::optional<int> parent_in_stat(std::string_view stat);

// The inode in the target of a /proc/PID/fd link, "socket:[12345]"; nothing
// for files, pipes and the like.
std::optional<uint64_t> socket_inode_in_link(std::string_view target);

struct ProcessParent {
  int pid = 0;
  int parent = 0;
};

// `root` followed by every process below it, children before grandchildren.
std::vector<int> process_tree(int root, std::span<const ProcessParent> parents);

// Every process's parent, as /proc shows them now.
std::vector<ProcessParent> read_process_parents();

// The inodes of the sockets that the processes hold open now.
std::set<uint64_t> read_socket_inodes(std::span<const int> pids);

}  // namespace kesta::procfs
