#pragma once

// Which languages editable text is spell-checked in: the user's, from the
// locale names the C library would try for messages ("de_AT.UTF-8",
// "de_AT", "de", ...), as dictionary names ("de_AT", "de"), most wanted
// first and each once. The C and POSIX locales name no language; a user with
// nothing else gets US English, the language of those locales' messages.
// The engine checks in those of them that have a dictionary installed. Pure
// logic; any thread.

#include <string>
#include <vector>

namespace kesta::platform {

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace kesta::platform
