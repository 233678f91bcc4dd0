#include "platform/gtk/web_engine_loader.h"

#include <dlfcn.h>

#include <string>

#include "platform/child_process.h"

namespace kesta::platform::gtk {

Result<WebEngine*> load_web_engine() {
  // Main thread only, so a plain pointer serves.
  static WebEngine* loaded = nullptr;
  if (loaded) return loaded;
  // By its full path beside the executable: a search (LD_LIBRARY_PATH, the
  // working folder) could find some other file of that name.
  auto folder = own_executable_dir();
  if (!folder) return Error{"cannot find the web engine: " + folder.error().message};
  const std::string path = (*folder / WEB_MODULE_FILE).string();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return Error{std::string("cannot load the web engine: ") + ::dlerror()};
  auto entry = reinterpret_cast<WebEngineEntry>(::dlsym(module, WEB_ENGINE_ENTRY));
  if (!entry) return Error{path + " has no " + WEB_ENGINE_ENTRY};
  loaded = entry();
  return loaded;
}

}  // namespace kesta::platform::gtk
