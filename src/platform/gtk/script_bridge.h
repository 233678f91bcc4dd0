#pragma once

// The script interface of a web view: page scripts call
// `window.__KESTA__.invoke(operation, args)`, which returns a promise.
//
// The page's request travels as a DOM event to a script that runs in an
// isolated world of the top frame only; that script adds the document's own
// address (which the page cannot fake there) and posts the request to the
// shell. Frames of other origins cannot reach the top frame's window, so a
// request always speaks for the top document. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/web_engine.h"

namespace kesta::platform::gtk {

// Installs the interface into `view`, for the pages that match one of
// `pages` (WebKit user-content URL patterns); other pages get neither the
// interface nor the isolated world, which costs a web process several
// megabytes. `sink` lives as long as the view's content manager holds the
// signal. A primary-button press on an element that carries
// `drag_region_attribute` asks to move the window, a double click to
// maximise or restore it (empty: no drag areas).
// Hands an event (a JSON text) to the listeners of the top document of
// `view`, if that is still the document named `document`; `done` learns
// whether it was, later, on the main thread.
void deliver_script_event(WebKitWebView* view, const std::string& document, const std::string& detail,
                          std::function<void(bool)> done);

void install_script_bridge(WebKitWebView* view, const std::vector<std::string>& pages,
                           const std::string& drag_region_attribute, ScriptRequestSink sink);

}  // namespace kesta::platform::gtk
