#pragma once

// A tray icon with a menu, shown through the StatusNotifierItem protocol
// (libayatana-appindicator3) so that current desktops display it. Both the
// backend's tray and the trays of pages are one of these: the backend's with
// a flat menu made by create(), a page's with a menu that its owner fills and
// refills in place (menu()).
//
// An IndicatorTray owns its AppIndicator, its GtkMenu and the PNG that holds
// its icon image. Destroying it takes the icon off the desktop: the indicator
// turns passive, and its item and menu objects leave the session bus. Every
// member, the constructor and the destructor are main-thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/tray.h"

// The toolkit's types stay opaque here so that this header pulls in no GTK
// (only GLib's object system, for the owners).
using AppIndicator = struct _AppIndicator;
using GtkWidget = struct _GtkWidget;
using GtkMenuShell = struct _GtkMenuShell;

namespace kesta::platform::gtk {

class IndicatorTray {
  // Only the factories can make the key, so only they build a tray.
  struct Key {
    explicit Key() = default;
  };

 public:
  // Called on the main thread with the identifier of the item the user chose.
  using ActivateCallback = std::function<void(std::string id)>;

  // What every tray starts with.
  struct Options {
    // The identifier the tray host knows the item by; its bus path is made
    // from it. A live tray of the same identifier is retired first.
    std::string id;
    std::optional<config::Icon> icon;
    // Shown by the host as the tooltip.
    std::optional<std::string> title;
    // The folder the icon goes into; none: the shell's private folder.
    std::optional<std::string> icon_folder;
    // Whether the tray removes the icon files it wrote once it no longer
    // shows them. Only for identifiers used once per run: trays of the same
    // identifier and image share one file.
    bool removes_its_icons = false;
    // The host asked the icon itself to act (Activate, SecondaryActivate).
    std::function<void()> on_clicked;
  };

  // The backend's tray: builds and shows it with a flat menu of the items
  // it was asked for. Fails with a readable text when the tray is described in a way
  // it cannot take, when the icon cannot be written to the icon folder, or
  // when the indicator cannot be made. A desktop without a tray host is not
  // a failure: the item stays on the bus and appears once a host starts.
  static Result<std::unique_ptr<IndicatorTray>> create(const TraySpec& spec, ActivateCallback on_activate);
  // A tray with an empty menu, shown at once; fails as create() does.
  static Result<std::unique_ptr<IndicatorTray>> create(Options options);

  IndicatorTray(Key, Options options);
  ~IndicatorTray();
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  const std::string& id() const { return m_options.id; }

  // Where the icon image of this tray was written; empty once retired.
  const std::string& icon_path() const { return m_icon_path; }

  // The menu the host shows, to be filled in place: the indicator exports
  // this one GtkMenu for the tray's whole life.
  GtkMenuShell* menu() const;

  // Each fails, keeping what the tray had, when the icon cannot be written.
  Result<void> set_icon(std::optional<config::Icon> icon);
  Result<void> set_icon_folder(std::optional<std::string> folder);
  void set_title(const std::optional<std::string>& title);
  // Text beside the icon (the indicator's label), where the host shows it.
  void set_label(const std::optional<std::string>& label);
  void set_visible(bool visible);

 private:
  struct ItemBinding {
    IndicatorTray* owner;
    std::string id;
  };

  // Writes the icon of `icon` into `folder` and shows it.
  Result<void> show_icon(const std::optional<config::Icon>& icon, const std::optional<std::string>& folder);
  void remove_icon_file(const std::string& path) const;
  // Takes the indicator off the desktop and drops the menu. Safe to call
  // twice; after it the tray is an empty shell.
  void retire();

  static void item_activate_cb(GtkWidget* item, void* data) noexcept;
  // The host asked the item at `object_path` to act.
  static void icon_activated(const std::string& object_path);

  Options m_options;
  // A copy of the pixels shown, so that a new folder can be given them.
  std::vector<uint8_t> m_icon_rgba;
  std::string m_icon_path;
  bool m_visible = true;
  ActivateCallback m_on_activate;
  GObjectPtr<AppIndicator> m_indicator;
  GObjectPtr<GtkWidget> m_menu;
  // One per item of a flat menu; the "activate" handlers point into these,
  // so they outlive the menu.
  std::vector<std::unique_ptr<ItemBinding>> m_bindings;
};

}  // namespace kesta::platform::gtk
