#include "platform/gtk/indicator_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content_policy/icon_folder.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/item_activations.h"
#include "platform/page_tray.h"

namespace kesta::platform::gtk {
namespace {

// The folder, below the user's runtime folder, that holds the tray images.
constexpr const char* ICON_FOLDER_NAME = "kesta";

// The pixels of a tray that has no image: fully transparent, so the item still
// has the icon that the indicator needs before it shows itself.
const std::vector<uint8_t>& blank_icon_pixels() {
  static const std::vector<uint8_t> pixels(size_t{config::Icon::SIZE} * config::Icon::SIZE * 4, 0);
  return pixels;
}

// The live tray of each identifier. The indicator exports its item at an
// object path made from the identifier, so two live indicators with the same
// identifier would fight over one path; a new tray therefore retires the
// older one first. Main thread only, like every tray.
std::unordered_map<std::string, IndicatorTray*>& live_trays() {
  static std::unordered_map<std::string, IndicatorTray*> trays;
  return trays;
}

// A name that changes with the image, so that a host that caches icons by
// name never shows an older picture under a newer tray.
uint64_t image_fingerprint(const uint8_t* data, size_t size, uint32_t width, uint32_t height) {
  uint64_t hash = 1469598103934665603ULL;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (size_t i = 0; i < size; ++i) mix(data[i]);
  for (int shift = 0; shift < 32; shift += 8) {
    mix(static_cast<uint8_t>(width >> shift));
    mix(static_cast<uint8_t>(height >> shift));
  }
  return hash;
}

// The object path the indicator exports the item of `id` at: every
// character but letters and digits becomes "_".
std::string item_object_path(const std::string& id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

// Makes the private icon folder, or checks that the one already there is a
// real directory of this user that nobody else may write to: the host loads
// the image by name from it, so it must not be someone else's to replace.
Result<std::string> private_icon_folder() {
  const char* runtime = g_get_user_runtime_dir();
  if (!runtime || !*runtime) return Error{"no runtime folder for the tray icon"};
  std::string folder = std::string(runtime) + "/" + ICON_FOLDER_NAME;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"cannot create the tray icon folder " + folder + ": " + g_strerror(errno)};
  }
  auto fit = content_policy::check_icon_folder(folder, content_policy::FolderMode::tighten);
  if (!fit) return fit.error();
  return folder;
}

// The folder a tray's icon goes into: the one its owner chose, checked
// again at each write, or the private one.
Result<std::string> icon_folder(const std::optional<std::string>& chosen) {
  if (!chosen) return private_icon_folder();
  auto fit = content_policy::check_icon_folder(*chosen, content_policy::FolderMode::as_it_is);
  if (!fit) return fit.error();
  return *chosen;
}

struct IconFile {
  std::string folder;
  std::string name;  // the file name without ".png", as the indicator wants it
  std::string path() const { return folder + "/" + name + ".png"; }
};

// Writes the image once as a PNG named after the tray and the pixels; a file
// of the same name already holds the same pixels. The file appears under its
// final name only when complete.
Result<IconFile> write_icon(const std::string& tray_id, const std::optional<config::Icon>& icon,
                            const std::optional<std::string>& chosen_folder) {
  const uint8_t* data = blank_icon_pixels().data();
  size_t size = blank_icon_pixels().size();
  uint32_t width = config::Icon::SIZE;
  uint32_t height = config::Icon::SIZE;
  if (icon) {
    data = icon->rgba.data();
    size = icon->rgba.size();
    width = icon->width;
    height = icon->height;
    if (width > MAX_TRAY_ICON_SIDE || height > MAX_TRAY_ICON_SIDE) {
      return Error{"a tray icon has at most " + std::to_string(MAX_TRAY_ICON_SIDE) +
                   " pixels on a side, not " + std::to_string(width) + "x" + std::to_string(height)};
    }
    if (width == 0 || height == 0 || size != size_t{width} * height * 4) {
      return Error{"the tray icon has " + std::to_string(size) + " bytes for " + std::to_string(width) + "x" +
                   std::to_string(height) + " RGBA pixels"};
    }
  }

  auto folder = icon_folder(chosen_folder);
  if (!folder) return folder.error();

  char fingerprint[32];
  std::snprintf(fingerprint, sizeof fingerprint, "-%016llx",
                static_cast<unsigned long long>(image_fingerprint(data, size, width, height)));
  IconFile file{*folder, tray_id + fingerprint};
  std::string path = file.path();
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return file;

  // gdk_pixbuf_new_from_data only borrows the pixels, which outlive it here.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(data, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(width * 4), nullptr, nullptr));
  if (!pixbuf) return Error{"cannot make an image of the tray icon"};
  std::string partial = path + ".part";
  GErrorPtr error;
  if (!gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", error.out(), nullptr)) {
    unlink(partial.c_str());
    const char* why = error && *error.message() ? error.message() : "unknown error";
    return Error{"cannot write the tray icon " + path + ": " + why};
  }
  if (rename(partial.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(partial.c_str());
    return Error{"cannot write the tray icon " + path + ": " + g_strerror(err)};
  }
  return file;
}

}  // namespace

IndicatorTray::IndicatorTray(Key /*only the factories*/, Options options) : m_options(std::move(options)) {}

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::create(const TraySpec& spec,
                                                             ActivateCallback on_activate) {
  for (const auto& entry : spec.items) {
    if (entry.kind != MenuEntry::Kind::Item) return Error{"a tray menu holds plain items only"};
  }
  Options options;
  options.id = spec.id;
  options.icon = spec.icon;
  options.title = spec.tooltip;
  auto made = create(std::move(options));
  if (!made) return made.error();
  IndicatorTray& tray = **made;
  tray.m_on_activate = std::move(on_activate);
  for (const auto& entry : spec.items) {
    // A plain label: underscores and markup characters show as they are.
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    auto binding = std::make_unique<ItemBinding>(ItemBinding{&tray, entry.id});
    g_signal_connect(item, "activate", G_CALLBACK(item_activate_cb), binding.get());
    tray.m_bindings.push_back(std::move(binding));
    gtk_menu_shell_append(tray.menu(), item);
    gtk_widget_show(item);
  }
  return made;
}

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::create(Options options) {
  if (options.id.empty()) return Error{"a tray needs an identifier"};
  // Everything that can fail comes before an older tray is retired, so that a
  // failed build leaves the desktop as it was.
  auto icon = write_icon(options.id, options.icon, options.icon_folder);
  if (!icon) return icon.error();

  auto& live = live_trays();
  if (auto older = live.find(options.id); older != live.end()) older->second->retire();

  if (options.on_clicked) watch_item_activations(icon_activated);
  auto tray = std::make_unique<IndicatorTray>(Key{}, std::move(options));
  const std::string& id = tray->id();
  if (tray->m_options.icon) {
    tray->m_icon_rgba.assign(tray->m_options.icon->rgba.begin(), tray->m_options.icon->rgba.end());
    tray->m_options.icon->rgba = tray->m_icon_rgba;
  }
  tray->m_icon_path = icon->path();

  tray->m_indicator = GObjectPtr<AppIndicator>::adopt(app_indicator_new_with_path(
      id.c_str(), icon->name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon->folder.c_str()));
  if (!tray->m_indicator) return Error{"cannot create the tray indicator \"" + id + "\""};
  AppIndicator* indicator = tray->m_indicator.get();
  // The menu's floating reference is sunk, so the tray holds it.
  tray->m_menu = GObjectPtr<GtkWidget>::ref(gtk_menu_new());
  GtkWidget* menu = tray->m_menu.get();

  const std::optional<std::string>& title = tray->m_options.title;
  std::string description = title.value_or(id);
  app_indicator_set_icon_full(indicator, icon->name.c_str(), description.c_str());
  if (title) app_indicator_set_title(indicator, title->c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  live[id] = tray.get();
  return tray;
}

IndicatorTray::~IndicatorTray() { retire(); }

GtkMenuShell* IndicatorTray::menu() const { return m_menu ? GTK_MENU_SHELL(m_menu.get()) : nullptr; }

Result<void> IndicatorTray::show_icon(const std::optional<config::Icon>& icon,
                                      const std::optional<std::string>& folder) {
  if (!m_indicator) return Error{"the tray is gone"};
  auto file = write_icon(id(), icon, folder);
  if (!file) return file.error();
  std::string previous = std::exchange(m_icon_path, file->path());
  std::string description = m_options.title.value_or(id());
  app_indicator_set_icon_theme_path(m_indicator.get(), file->folder.c_str());
  app_indicator_set_icon_full(m_indicator.get(), file->name.c_str(), description.c_str());
  if (previous != m_icon_path) remove_icon_file(previous);
  return {};
}

Result<void> IndicatorTray::set_icon(std::optional<config::Icon> icon) {
  std::vector<uint8_t> pixels;
  if (icon) pixels.assign(icon->rgba.begin(), icon->rgba.end());
  if (icon) icon->rgba = pixels;
  auto shown = show_icon(icon, m_options.icon_folder);
  if (!shown) return shown;
  m_icon_rgba = std::move(pixels);
  m_options.icon = icon;
  // The moved vector keeps its buffer, so the view still points into it.
  if (m_options.icon) m_options.icon->rgba = m_icon_rgba;
  return {};
}

Result<void> IndicatorTray::set_icon_folder(std::optional<std::string> folder) {
  auto shown = show_icon(m_options.icon, folder);
  if (!shown) return shown;
  m_options.icon_folder = std::move(folder);
  return {};
}

void IndicatorTray::set_title(const std::optional<std::string>& title) {
  m_options.title = title;
  if (!m_indicator) return;
  // The indicator has no way to clear its title; an empty one shows nothing.
  app_indicator_set_title(m_indicator.get(), title ? title->c_str() : "");
}

void IndicatorTray::set_label(const std::optional<std::string>& label) {
  if (!m_indicator) return;
  app_indicator_set_label(m_indicator.get(), label ? label->c_str() : "", "");
}

void IndicatorTray::set_visible(bool visible) {
  m_visible = visible;
  if (!m_indicator) return;
  app_indicator_set_status(m_indicator.get(),
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void IndicatorTray::remove_icon_file(const std::string& path) const {
  if (m_options.removes_its_icons && !path.empty()) unlink(path.c_str());
}

void IndicatorTray::retire() {
  auto& live = live_trays();
  if (auto entry = live.find(id()); entry != live.end() && entry->second == this) live.erase(entry);

  if (m_indicator) {
    // Passive first, so that a host that still holds the item hides it at
    // once; dropping the last reference then takes the item and its menu off
    // the bus.
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    m_indicator.reset();
  }
  if (m_menu) {
    gtk_widget_destroy(m_menu.get());
    m_menu.reset();
  }
  remove_icon_file(m_icon_path);
  m_icon_path.clear();
}

void IndicatorTray::icon_activated(const std::string& object_path) {
  for (const auto& [id, tray] : live_trays()) {
    if (item_object_path(id) != object_path || !tray->m_options.on_clicked) continue;
    // A copy: the handler may release this very tray.
    std::function<void()> clicked = tray->m_options.on_clicked;
    clicked();
    return;
  }
}

void IndicatorTray::item_activate_cb(GtkWidget* /*item*/, void* data) noexcept {
  try {
    auto* binding = static_cast<ItemBinding*>(data);
    // Copies: the handler may release this very tray (a replacement, or the
    // quit path) while it runs.
    ActivateCallback callback = binding->owner->m_on_activate;
    std::string id = binding->id;
    if (callback) callback(std::move(id));
  } catch (...) {
    // Nothing may unwind into GTK's signal emission; a failed handler loses
    // only this one selection.
  }
}

}  // namespace kesta::platform::gtk
