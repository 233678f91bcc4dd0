#pragma once

// Spell checking of editable text in the web pages, in the user's languages
// that have a dictionary installed (hunspell's, through enchant). Part of the
// web engine's module; main thread only.

#include <webkit2/webkit2.h>

namespace kesta::platform::gtk {

void enable_spell_checking(WebKitWebContext* context);

}  // namespace kesta::platform::gtk
