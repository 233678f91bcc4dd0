#pragma once

// Follows the desktop's light or dark preference: GtkSettings'
// gtk-application-prefer-dark-theme and gtk-theme-name, and the desktop
// portal's org.freedesktop.appearance color-scheme on the session bus
// (read once, then followed through its SettingChanged signal). The portal
// is not started for this: on a desktop that has one it runs already. Main
// thread only; all bus traffic is asynchronous.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/events.h"
#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {

class ThemeWatch {
 public:
  // `changed` runs on the main thread whenever the preference changes.
  explicit ThemeWatch(std::function<void(Theme)> changed);
  ~ThemeWatch();
  ThemeWatch(const ThemeWatch&) = delete;
  ThemeWatch& operator=(const ThemeWatch&) = delete;

  Theme current() const { return m_theme; }

 private:
  static void settings_changed_cb(GObject*, GParamSpec*, gpointer data) noexcept;
  static void bus_ready_cb(GObject*, GAsyncResult* result, gpointer data) noexcept;
  static void read_done_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept;
  static void setting_changed_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) noexcept;
  void take_portal_value(GVariant* value);
  Theme compute() const;
  void update();

  std::function<void(Theme)> m_changed;
  GtkSettings* m_settings = nullptr;  // the default screen's, owned by GTK
  GObjectPtr<GCancellable> m_cancellable;
  GObjectPtr<GDBusConnection> m_bus;
  unsigned m_subscription = 0;
  std::optional<uint32_t> m_portal_color_scheme;
  Theme m_theme = Theme::light;
};

}  // namespace kesta::platform::gtk
