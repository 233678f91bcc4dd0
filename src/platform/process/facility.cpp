#include <system_error>

#include "platform/child_process.h"

namespace kesta::platform {

Result<std::filesystem::path> own_executable_dir() {
  std::error_code ec;
  // The kernel's link names the running program itself, wherever it was
  // started from; neither the working directory nor PATH plays a part.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"cannot determine the shell's own executable: " + ec.message()};
  if (!exe.has_parent_path()) return Error{"the shell's own executable has no folder: " + exe.string()};
  return exe.parent_path();
}

Result<Command> ChildProcessFacility::sidecar(std::string_view name) const {
  if (m_dir_override) return Command(*m_dir_override / name);
  auto dir = own_executable_dir();
  if (!dir) return dir.error();
  return Command(*dir / name);
}

}  // namespace kesta::platform
