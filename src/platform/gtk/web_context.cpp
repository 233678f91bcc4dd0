#include "platform/gtk/web_context.h"

namespace kesta::platform::gtk {

WebKitWebContext* shell_web_context() {
  // Never released: the web views and their web processes use it until the
  // process ends.
  static WebKitWebContext* const context = [] {
    WebKitWebContext* made = webkit_web_context_new_ephemeral();
    // No memory or disk cache of responses and no page cache: every
    // subresource comes from whoever serves it at that moment.
    webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return made;
  }();
  return context;
}

}  // namespace kesta::platform::gtk
