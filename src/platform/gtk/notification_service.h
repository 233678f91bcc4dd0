#pragma once

// Where the freedesktop notification server answers on the session bus.

namespace kesta::platform::gtk {

inline constexpr const char* NOTIFICATIONS_SERVICE = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
inline constexpr const char* NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications";

}  // namespace kesta::platform::gtk
