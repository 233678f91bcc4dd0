#pragma once

// The one web context of the shell's web views, and what it keeps.
//
// The shell decides whether a page is the user's local content by who
// listens on the front end's port when the document commits and when it
// asks. What a document may run or read without asking the network is not
// covered by that question: a response kept in the HTTP cache, a service
// worker that answers for the origin, storage and cookies. Another user who
// held the port for a moment could leave any of them behind for the user's
// own later documents. So the context keeps nothing on disk (every session
// starts empty, nothing another user served in an earlier run survives it)
// and caches no response at all (an application served from the loopback
// loses little by fetching again), and what a run stores in memory is
// answered by FrontEndTrust, which grants local content no more in a run in
// which someone else was seen on the port. Main thread only.

#include <webkit2/webkit2.h>

namespace kesta::platform::gtk {

// Made on the first call, before the first web view; lives as long as the
// process.
WebKitWebContext* shell_web_context();

}  // namespace kesta::platform::gtk
