/*
 * Ordered checks turn the portal's number and the GtkSettings values into one theme; the first
 * match decides and light is the fallback.
 */
#include "platform/desktop_theme.h"

#include <algorithm>
#include <string>

namespace kesta::platform {

namespace {

constexpr uint32_t PORTAL_PREFER_DARK = 1;
constexpr uint32_t PORTAL_PREFER_LIGHT = 2;

// Dark variants of GTK themes are named "<theme>-dark" (Adwaita-dark,
// Arc-Dark) or selected as "<theme>:dark".
bool names_dark_variant(std::string_view name) {
  std::string lower(name);
  // Folds ASCII letters only, whatever the locale, so "Arc-Dark" becomes "arc-dark" and matches.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.ends_with("-dark") || lower.ends_with(":dark");
}

}  // namespace

Theme decide_theme(const ThemeSources& sources) {
  // An empty optional equals no number, so a missing answer, like 0 or 3, falls through to
  // GtkSettings.
  if (sources.portal_color_scheme == PORTAL_PREFER_DARK) return Theme::dark;
  if (sources.portal_color_scheme == PORTAL_PREFER_LIGHT) return Theme::light;
  if (sources.prefer_dark_theme || names_dark_variant(sources.theme_name)) return Theme::dark;
  return Theme::light;
}

}  // namespace kesta::platform
