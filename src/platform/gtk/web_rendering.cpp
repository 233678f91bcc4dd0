/*
 * Looks for a GPU node the process can open and, finding none, sets WebKit's environment switch
 * and a flag recording that.
 */
#include "platform/gtk/web_rendering.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kesta::platform::gtk {

namespace {

constexpr const char* DMABUF_SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER";

// The environment variable is the process's, and so is the note of it.
std::atomic<bool> CPU_DRAWING_CHOSEN{false};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool has_usable_render_node(const std::string& dri_folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dri_folder.c_str()));
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!name.starts_with("renderD")) continue;
    std::string path = dri_folder + "/" + entry->d_name;
    // One refused node does not end the search: with renderD128 denied, renderD129 can still pass.
    if (::access(path.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool choose_web_rendering(const std::string& dri_folder) {
  // Presence counts, whatever the value: a second call finds the "1" set by the first and returns
  // false, while the flag stays true.
  if (std::getenv(DMABUF_SWITCH) != nullptr) return false;
  if (has_usable_render_node(dri_folder)) return false;
  bool chosen = ::setenv(DMABUF_SWITCH, "1", 0) == 0;
  if (chosen) CPU_DRAWING_CHOSEN = true;
  return chosen;
}

bool cpu_drawing_chosen() { return CPU_DRAWING_CHOSEN; }

}  // namespace kesta::platform::gtk
