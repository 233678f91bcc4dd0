#pragma once

// Whether the desktop asks for light or dark colours, from what it says.
//
// Two sources exist on Linux. The desktop portal's "color-scheme" setting
// (org.freedesktop.appearance) is what GNOME 42 and later and KDE Plasma
// publish, and it is the only one of the two that GNOME's dark style
// changes: GTK 3's theme name stays "Adwaita" there. GtkSettings is what
// desktops without a portal give (the theme name through XSETTINGS, the
// dark preference from settings.ini). The portal's answer wins when it
// states a preference. Pure logic.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/events.h"

namespace kesta::platform {

struct ThemeSources {
  // The portal's color-scheme: 0 no preference, 1 prefer dark, 2 prefer
  // light; nothing when the portal did not answer.
  std::optional<uint32_t> portal_color_scheme;
  // GtkSettings' gtk-application-prefer-dark-theme and gtk-theme-name.
  bool prefer_dark_theme = false;
  std::string_view theme_name;
};

Theme decide_theme(const ThemeSources& sources);

}  // namespace kesta::platform
