#pragma once

// A tray icon with a flat menu, shown through the StatusNotifierItem protocol
// (libayatana-appindicator3) so that current desktops display it.
//
// An IndicatorTray owns its AppIndicator, its GtkMenu and the PNG that holds
// its icon image. Destroying it takes the icon off the desktop: the indicator
// turns passive, and its item and menu objects leave the session bus. Every
// member, the constructor and the destructor are main-thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/tray.h"

// The toolkit's types stay opaque here so that this header pulls in no GTK.
using AppIndicator = struct _AppIndicator;
using GtkWidget = struct _GtkWidget;

namespace kesta::platform::gtk {

class IndicatorTray {
  // Only create() can make the key, so only create() builds a tray.
  struct Key {
    explicit Key() = default;
  };

 public:
  // Called on the main thread with the identifier of the item the user chose.
  using ActivateCallback = std::function<void(std::string id)>;

  // Builds and shows the tray. Fails with a readable text when the tray is
  // described in a way it cannot take, when the icon cannot be written to
  // the private icon folder, or when the indicator cannot be made. A desktop without a tray host is not a
  // failure: the item stays on the bus and appears once a host starts.
  static Result<std::unique_ptr<IndicatorTray>> create(const TraySpec& spec, ActivateCallback on_activate);

  IndicatorTray(Key, std::string id, ActivateCallback on_activate);
  ~IndicatorTray();
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  const std::string& id() const { return m_id; }

  // Where the icon image of this tray was written; empty once retired.
  const std::string& icon_path() const { return m_icon_path; }

 private:
  struct ItemBinding {
    IndicatorTray* owner;
    std::string id;
  };

  // Takes the indicator off the desktop and drops the menu. Safe to call
  // twice; after it the tray is an empty shell.
  void retire();

  static void item_activate_cb(GtkWidget* item, void* data) noexcept;

  std::string m_id;
  std::string m_icon_path;
  ActivateCallback m_on_activate;
  AppIndicator* m_indicator = nullptr;  // owned reference
  GtkWidget* m_menu = nullptr;          // owned reference, sunk
  // One per menu item; the "activate" handlers point into these, so they
  // outlive the menu.
  std::vector<std::unique_ptr<ItemBinding>> m_bindings;
};

}  // namespace kesta::platform::gtk
