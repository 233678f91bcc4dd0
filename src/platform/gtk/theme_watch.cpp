#include "platform/gtk/theme_watch.h"

#include "platform/desktop_theme.h"
#include "platform/gtk/log_routing.h"

namespace kesta::platform::gtk {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME_KEY = "color-scheme";
constexpr int PORTAL_TIMEOUT_MS = 2000;

bool cancelled(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

ThemeWatch::ThemeWatch(std::function<void(Theme)> changed)
    : m_changed(std::move(changed)),
      m_settings(gtk_settings_get_default()),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  if (m_settings) {
    g_signal_connect(m_settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(settings_changed_cb),
                     this);
    g_signal_connect(m_settings, "notify::gtk-theme-name", G_CALLBACK(settings_changed_cb), this);
  }
  // The preference at start is no change.
  m_theme = compute();
  // Returns at once; bus_ready_cb continues later from the main loop. Until the portal answers,
  // m_portal_color_scheme stays empty and GtkSettings alone feed the theme.
  g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), bus_ready_cb, this);
}

ThemeWatch::~ThemeWatch() {
  g_cancellable_cancel(m_cancellable.get());
  if (m_settings) g_signal_handlers_disconnect_by_data(m_settings, this);
  // A zero id means that the bus never arrived, so there is nothing to unsubscribe.
  if (m_bus && m_subscription) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void ThemeWatch::settings_changed_cb(GObject*, GParamSpec*, gpointer data) noexcept {
  static_cast<ThemeWatch*>(data)->update();
}

void ThemeWatch::bus_ready_cb(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  // Cancelled: the watch is gone, and `data` with it.
  if (cancelled(error.get()) || !bus) return;
  auto* self = static_cast<ThemeWatch*>(data);
  self->m_bus = std::move(bus);
  // Subscribed before the first read, so that no change falls between.
  self->m_subscription = g_dbus_connection_signal_subscribe(
      self->m_bus.get(), PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH, APPEARANCE_NAMESPACE,
      G_DBUS_SIGNAL_FLAGS_NONE, setting_changed_cb, self, nullptr);
  // A desktop without a portal answers at once that there is none; the
  // portal is not started on the shell's behalf.
  g_dbus_connection_call(self->m_bus.get(), PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read",
                         g_variant_new("(ss)", APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, PORTAL_TIMEOUT_MS, self->m_cancellable.get(),
                         read_done_cb, self);
}

void ThemeWatch::read_done_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  GErrorPtr error;
  auto reply =
      GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (cancelled(error.get())) return;
  if (!reply) return;
  GVariant* outer = nullptr;
  g_variant_get(reply.get(), "(v)", &outer);
  auto value = GVariantPtr::adopt(outer);
  static_cast<ThemeWatch*>(data)->take_portal_value(value.get());
}

void ThemeWatch::setting_changed_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data) noexcept {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
  auto value = GVariantPtr::adopt(raw_value);
  if (g_strcmp0(name_space, APPEARANCE_NAMESPACE) == 0 && g_strcmp0(key, COLOR_SCHEME_KEY) == 0) {
    static_cast<ThemeWatch*>(data)->take_portal_value(value.get());
  }
}

void ThemeWatch::take_portal_value(GVariant* value) {
  // Read answers a value wrapped once more than SettingChanged carries it.
  auto inner = GVariantPtr::ref(value);
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
    inner = GVariantPtr::adopt(g_variant_get_variant(inner.get()));
  }
  if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
    m_portal_color_scheme = g_variant_get_uint32(inner.get());
  }
  update();
}

Theme ThemeWatch::compute() const {
  ThemeSources sources;
  sources.portal_color_scheme = m_portal_color_scheme;
  gchar* raw_theme_name = nullptr;
  gboolean prefer_dark = FALSE;
  if (m_settings) {
    g_object_get(m_settings, "gtk-theme-name", &raw_theme_name, "gtk-application-prefer-dark-theme",
                 &prefer_dark, nullptr);
  }
  GCharPtr theme_name(raw_theme_name);
  sources.prefer_dark_theme = prefer_dark;
  sources.theme_name = theme_name ? theme_name.get() : "";
  return decide_theme(sources);
}

void ThemeWatch::update() {
  const Theme theme = compute();
  if (theme == m_theme) return;
  // Stored before the call, so current() already gives the new theme inside the callback, and a
  // callback that throws is not called again for the same theme.
  m_theme = theme;
  try {
    m_changed(theme);
  } catch (...) {
    g_log(LOG_DOMAIN, G_LOG_LEVEL_WARNING, "the theme change could not be reported");
  }
}

}  // namespace kesta::platform::gtk
