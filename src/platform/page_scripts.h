#pragma once

// What the platform hands to the page-script layer above it.
//
// The platform carries a page's request from its web view to here and the
// answer back, and tells of new documents and window events; what a
// request means, whether it is allowed and who hears which event is decided
// above, never by the platform. Main thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/events.h"

namespace kesta::platform {

class App;

// The longest request body a page may send; the platform refuses a longer
// one before it is handed over.
inline constexpr size_t MAX_SCRIPT_REQUEST_BYTES = 1024 * 1024;

// Takes the answer to one request: the JSON text of the result, or the error
// for the page. Called at most once, on the main thread, during the request
// or later (an operation that waits for a child process answers later). The
// platform keeps what it needs to reach the page inside it: a page that went
// before its answer came gets nothing.
using ScriptReply = std::function<void(Result<std::string>)>;

class PageScripts {
 public:
  virtual ~PageScripts() = default;

  // The application the layer serves has been built; called once, before
  // any of the calls below. `app` outlives the layer's use of it.
  virtual void attach(App& app) = 0;

  // A page script in the window `label`, showing `page_url`, sent `body`
  // from the document named `document`. `reply` takes the answer, now or
  // later.
  virtual void answer(App& app, std::string_view label, std::string_view page_url, std::string_view body,
                      std::string_view document, ScriptReply reply) = 0;

  // Whether the page is local content at this moment.
  virtual bool is_local_content(App& app, std::string_view label, std::string_view page_url) = 0;

  // The window `label` shows a new document.
  virtual void document_changed(App& app, std::string_view label) = 0;

  // A window event, before the application's window handlers see it.
  virtual void window_event(App& app, std::string_view label, const WindowEvent& event) = 0;
};

}  // namespace kesta::platform
