/*
 * Implements the tray handles that write what a fake desktop would show into shared records. The
 * application keeps a reference to the same record, so a test can still read it after the handle
 * is destroyed. Setters change the record at once, and those that can fail check first and leave
 * the old value in place on an error.
 */
#include "platform/headless/headless_trays.h"

#include "content_policy/icon_folder.h"

namespace kesta::platform::headless {

namespace {

// Removes its record's handler and marks it gone when the last handle goes.
class HeadlessTray final : public Tray {
 public:
  HeadlessTray(std::weak_ptr<App> app, std::shared_ptr<TrayRecord> record, uint64_t handler_key)
      : m_app(std::move(app)), m_record(std::move(record)), m_handler_key(handler_key) {}
  ~HeadlessTray() override {
    m_record->alive = false;
    // A process-wide slot may hold the tray longer than a test keeps the app.
    if (auto app = m_app.lock()) app->remove_menu_handler(m_handler_key);
  }
  const std::string& id() const override { return m_record->spec.id; }

 private:
  std::weak_ptr<App> m_app;
  std::shared_ptr<TrayRecord> m_record;
  uint64_t m_handler_key;
};

// Shows a page tray in its record, with the checks the desktop's tray makes.
class HeadlessPageTray final : public PageTray {
 public:
  explicit HeadlessPageTray(std::shared_ptr<PageTrayRecord> record) : m_record(std::move(record)) {}
  ~HeadlessPageTray() override { m_record->alive = false; }

  const std::string& bus_id() const override { return m_record->bus_id; }
  Result<void> set_icon(std::optional<MenuIcon> icon) override {
    if (icon && (icon->width > MAX_TRAY_ICON_SIDE || icon->height > MAX_TRAY_ICON_SIDE)) {
      return Error{"a tray icon has at most " + std::to_string(MAX_TRAY_ICON_SIDE) + " pixels on a side"};
    }
    // Widening to size_t before multiplying keeps the product from being computed in a narrower
    // type. A 16x16 icon needs 16 * 16 * 4 = 1024 bytes; a missing pixel buffer is refused as
    // well.
    if (icon && (!icon->rgba || icon->rgba->size() != size_t{icon->width} * icon->height * 4)) {
      return Error{"the tray icon has the wrong number of bytes"};
    }
    m_record->icon = std::move(icon);
    return {};
  }
  void set_menu(std::optional<PageMenu> menu, PageMenuActivated on_item) override {
    // Menu and callback are replaced together, so choose() on the record never sends an item of
    // the new menu to the old callback.
    m_record->menu = std::move(menu);
    m_record->on_item = std::move(on_item);
  }
  void set_tooltip(std::optional<std::string> tooltip) override { m_record->tooltip = std::move(tooltip); }
  void set_title(std::optional<std::string> title) override { m_record->title = std::move(title); }
  void set_visible(bool visible) override { m_record->visible = visible; }
  Result<void> set_icon_folder(std::optional<std::string> folder) override {
    // No folder means clearing the stored one, which needs no check.
    if (folder) {
      auto fit = content_policy::check_icon_folder(*folder, content_policy::FolderMode::as_it_is);
      if (!fit) return fit;
    }
    m_record->icon_folder = std::move(folder);
    return {};
  }

 private:
  std::shared_ptr<PageTrayRecord> m_record;
};

}  // namespace

TrayHandle make_tray(std::weak_ptr<App> app, std::shared_ptr<TrayRecord> record, uint64_t handler_key) {
  return TrayHandle(std::make_shared<HeadlessTray>(std::move(app), std::move(record), handler_key));
}

std::unique_ptr<PageTray> make_page_tray(std::shared_ptr<PageTrayRecord> record) {
  return std::make_unique<HeadlessPageTray>(std::move(record));
}

}  // namespace kesta::platform::headless
