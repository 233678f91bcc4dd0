/*
 * Cuts each locale name at its codeset or modifier and keeps only the first occurrence of each
 * result, so the caller's order of preference survives.
 */
#include "platform/spelling_languages.h"

#include <algorithm>

namespace kesta::platform {

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> languages;
  for (const auto& name : locale_names) {
    // The language and territory only: no codeset, no modifier.
    std::string language = name.substr(0, name.find_first_of(".@"));
    // "C.UTF-8" is already cut to "C" here, so it is skipped too.
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
      languages.push_back(std::move(language));
    }
  }
  if (languages.empty()) languages.push_back("en_US");
  return languages;
}

}  // namespace kesta::platform
