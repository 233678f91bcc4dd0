#pragma once

// The GTK side of the window's own keys (window_keys.h): reads a key event
// and does what the decision says to the window it came to. Main thread
// only.

#include <gtk/gtk.h>

#include "platform/gtk/window_entry.h"

namespace kesta::platform::gtk {

// True when the key is one of the window's and was acted on.
bool act_on_window_key(WindowEntry& entry, const GdkEventKey* event);

}  // namespace kesta::platform::gtk
