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
#include <vector>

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

std::string gerror_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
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
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    return Error{"cannot inspect the tray icon folder " + folder + ": " + g_strerror(errno)};
  }
  if (!S_ISDIR(info.st_mode)) return Error{"the tray icon folder " + folder + " is not a directory"};
  if (info.st_uid != getuid()) return Error{"the tray icon folder " + folder + " belongs to another user"};
  if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return Error{"cannot make the tray icon folder " + folder + " private: " + g_strerror(errno)};
  }
  return folder;
}

struct IconFile {
  std::string folder;
  std::string name;  // the file name without ".png", as the indicator wants it
};

// Writes the image once as a PNG; a file of the same name already holds the
// same pixels. The file appears under its final name only when complete.
Result<IconFile> write_icon(const std::optional<config::Icon>& icon) {
  const uint8_t* data = blank_icon_pixels().data();
  size_t size = blank_icon_pixels().size();
  uint32_t width = config::Icon::SIZE;
  uint32_t height = config::Icon::SIZE;
  if (icon) {
    data = icon->rgba.data();
    size = icon->rgba.size();
    width = icon->width;
    height = icon->height;
    if (width == 0 || height == 0 || width > 1024 || height > 1024 || size != size_t{width} * height * 4) {
      return Error{"the tray icon has " + std::to_string(size) + " bytes for " + std::to_string(width) + "x" +
                   std::to_string(height) + " RGBA pixels"};
    }
  }

  auto folder = private_icon_folder();
  if (!folder) return folder.error();

  char name[64];
  std::snprintf(name, sizeof name, "kesta_tray-%016llx",
                static_cast<unsigned long long>(image_fingerprint(data, size, width, height)));
  std::string path = *folder + "/" + name + ".png";
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return IconFile{*folder, name};

  // gdk_pixbuf_new_from_data only borrows the pixels, which outlive it here.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(data, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(width * 4), nullptr, nullptr);
  if (!pixbuf) return Error{"cannot make an image of the tray icon"};
  std::string partial = path + ".part";
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    unlink(partial.c_str());
    return Error{"cannot write the tray icon " + path + ": " + gerror_text(error)};
  }
  if (rename(partial.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(partial.c_str());
    return Error{"cannot write the tray icon " + path + ": " + g_strerror(err)};
  }
  return IconFile{*folder, name};
}

}  // namespace

IndicatorTray::IndicatorTray(Key /*only create*/, std::string id, ActivateCallback on_activate)
    : m_id(std::move(id)), m_on_activate(std::move(on_activate)) {}

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::create(const TraySpec& spec,
                                                             ActivateCallback on_activate) {
  if (spec.id.empty()) return Error{"a tray needs an identifier"};
  for (const auto& entry : spec.items) {
    if (entry.kind != MenuEntry::Kind::Item) return Error{"a tray menu holds plain items only"};
  }

  // Everything that can fail comes before an older tray is retired, so that a
  // failed build leaves the desktop as it was.
  auto icon = write_icon(spec.icon);
  if (!icon) return icon.error();

  auto& live = live_trays();
  if (auto older = live.find(spec.id); older != live.end()) older->second->retire();

  auto tray = std::make_unique<IndicatorTray>(Key{}, spec.id, std::move(on_activate));
  tray->m_icon_path = icon->folder + "/" + icon->name + ".png";

  AppIndicator* indicator = app_indicator_new_with_path(
      spec.id.c_str(), icon->name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon->folder.c_str());
  if (!indicator) return Error{"cannot create the tray indicator \"" + spec.id + "\""};
  tray->m_indicator = indicator;

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  tray->m_menu = menu;
  for (const auto& entry : spec.items) {
    // A plain label: underscores and markup characters show as they are.
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    auto binding = std::make_unique<ItemBinding>(ItemBinding{tray.get(), entry.id});
    g_signal_connect(item, "activate", G_CALLBACK(item_activate_cb), binding.get());
    tray->m_bindings.push_back(std::move(binding));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }

  std::string description = spec.tooltip.value_or(spec.id);
  app_indicator_set_icon_full(indicator, icon->name.c_str(), description.c_str());
  if (spec.tooltip) app_indicator_set_title(indicator, spec.tooltip->c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  live[spec.id] = tray.get();
  return tray;
}

IndicatorTray::~IndicatorTray() { retire(); }

void IndicatorTray::retire() {
  auto& live = live_trays();
  if (auto entry = live.find(m_id); entry != live.end() && entry->second == this) live.erase(entry);

  if (m_indicator) {
    // Passive first, so that a host that still holds the item hides it at
    // once; dropping the last reference then takes the item and its menu off
    // the bus.
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(m_indicator);
    m_indicator = nullptr;
  }
  if (m_menu) {
    gtk_widget_destroy(m_menu);
    g_object_unref(m_menu);
    m_menu = nullptr;
  }
  m_icon_path.clear();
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
