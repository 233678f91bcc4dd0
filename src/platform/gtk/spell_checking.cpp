#include "platform/gtk/spell_checking.h"

#include <string>
#include <vector>

#include "platform/spelling_languages.h"

namespace kesta::platform::gtk {

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
  const auto languages = spelling_languages(names);
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  // The engine keeps those it has a dictionary for and drops the rest.
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace kesta::platform::gtk
