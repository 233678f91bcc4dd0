#include "platform/gtk/web_engine_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "platform/child_process.h"

namespace kesta::platform::gtk {

namespace {

struct OpenedModule {
  void* handle = nullptr;
  std::string path;
  std::string error;  // why `handle` is null
};

// By its full path beside the executable: a search (LD_LIBRARY_PATH, the
// working folder) could find some other file of that name. Runs on any
// thread: dlerror() answers for the thread that called dlopen().
Result<std::string> module_path() {
  auto folder = own_executable_dir();
  if (!folder) return Error{"cannot find the web engine: " + folder.error().message};
  return (*folder / WEB_MODULE_FILE).string();
}

OpenedModule open_module(std::string path) {
  OpenedModule opened;
  opened.path = std::move(path);
  opened.handle = ::dlopen(opened.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!opened.handle) opened.error = std::string("cannot load the web engine: ") + ::dlerror();
  return opened;
}

// A load running on its own thread. The result is written by that thread
// alone and read only after it has been joined.
struct PendingLoad {
  OpenedModule result;
  std::jthread thread;
};

// Main thread only, so plain statics serve. The pending load is never
// destroyed before its thread is joined: the jthread's destructor joins.
std::unique_ptr<PendingLoad> PENDING;
WebEngine* LOADED = nullptr;

}  // namespace

Result<void> check_web_engine_present() {
  if (LOADED || PENDING) return {};
  auto path = module_path();
  if (!path) return path.error();
  const UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{"cannot load the web engine: " + *path + ": " + std::strerror(errno)};
  return {};
}

void start_loading_web_engine() {
  if (LOADED || PENDING) return;
  auto path = module_path();
  // load_web_engine() says why.
  if (!path) return;
  PENDING = std::make_unique<PendingLoad>();
  PendingLoad* pending = PENDING.get();
  pending->thread = std::jthread(
      [pending, path = std::move(*path)]() mutable { pending->result = open_module(std::move(path)); });
}

Result<WebEngine*> load_web_engine() {
  if (LOADED) return LOADED;
  OpenedModule opened;
  if (PENDING) {
    PENDING->thread.join();
    opened = std::move(PENDING->result);
    PENDING.reset();
  } else {
    auto path = module_path();
    if (!path) return path.error();
    opened = open_module(std::move(*path));
  }
  if (!opened.handle) return Error{opened.error};
  auto entry = reinterpret_cast<WebEngineEntry>(::dlsym(opened.handle, WEB_ENGINE_ENTRY));
  if (!entry) return Error{opened.path + " has no " + WEB_ENGINE_ENTRY};
  LOADED = entry();
  return LOADED;
}

}  // namespace kesta::platform::gtk
