#pragma once

// The platform on GTK 3 and WebKitGTK 4.1. Constructing it routes GLib's log
// records through the platform (before anything else logs) and opens the
// display; a display that cannot be opened makes build() fail. One per
// process, made on the thread that will run the loop.
//
// The program name given here becomes the windows' X class and Wayland app
// id, which desktops match against the desktop entry of the same name; GTK 3
// reads it only as it starts, so it cannot be set later. Notifications name
// the desktop entry and icon after it too.

#include <functional>
#include <memory>
#include <string>

#include "platform/app.h"

namespace kesta::platform::gtk {

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(const std::string& program_name);

  std::shared_ptr<NotificationFacility> make_notification_facility() override;
  UserFolderLookup user_folders() const override;
  // Starts the facilities and builds the menu; the windows come when the
  // application runs.
  Result<AppHandle> build(AppBuilder builder, config::ShellConfig config) override;

  bool display_open() const { return m_display_open; }

 private:
  std::string m_program_name;
  bool m_display_open = false;
};

}  // namespace kesta::platform::gtk
