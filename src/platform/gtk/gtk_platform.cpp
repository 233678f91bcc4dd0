#include "platform/gtk/gtk_platform.h"

#include <gtk/gtk.h>

#include "platform/gtk/dbus_notifications.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/log_routing.h"
#include "platform/gtk/user_folders.h"
#include "platform/gtk/web_rendering.h"

namespace kesta::platform::gtk {

GtkPlatform::GtkPlatform(const std::string& program_name) : m_program_name(program_name) {
  // First of all: it sets an environment variable, which is safe only while
  // the process has one thread, and WebKit reads it once. The application
  // logs the choice once its log is there.
  choose_web_rendering();
  // GLib takes a writer only once, and GTK may log while it starts.
  install_log_writer();
  g_set_prgname(program_name.c_str());
  m_display_open = gtk_init_check(nullptr, nullptr);
  // The X class would otherwise be the name with a capital first letter:
  // GTK sets that as it starts, over any class set before, and each window
  // takes the class when it is realised. So it is set now, before any window.
  gdk_set_program_class(program_name.c_str());
}

UserFolderLookup GtkPlatform::user_folders() const { return glib_user_folders(); }

std::shared_ptr<NotificationFacility> GtkPlatform::make_notification_facility() {
  // The program name is the application identifier, which also names the
  // desktop entry and the icon that notifications point to.
  return std::make_shared<DbusNotificationFacility>(m_program_name);
}

Result<AppHandle> GtkPlatform::build(AppBuilder builder, config::ShellConfig config) {
  if (!m_display_open) {
    const char* display = g_getenv("DISPLAY");
    return Error{std::string("cannot open the display") +
                 (display ? std::string(" \"") + display + "\"" : "")};
  }
  auto app = std::make_shared<GtkApp>(builder.take_definition(), std::move(config));
  auto built = app->build();
  if (!built) return built.error();
  return AppHandle(std::move(app));
}

}  // namespace kesta::platform::gtk
