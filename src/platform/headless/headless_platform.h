#pragma once

// A platform without a display, for tests: it builds a HeadlessApp, which
// records what a desktop would show and lets a test play the user, with
// HeadlessNotifications and the trays of a fake desktop.

#include <memory>
#include <string_view>

#include "platform/app.h"
#include "platform/headless/headless_app.h"
#include "platform/headless/headless_notifications.h"
#include "platform/headless/headless_trays.h"

namespace kesta::platform::headless {

struct HeadlessOptions {
  // Every create_tray and create_page_tray fails, as on a desktop that
  // refuses trays.
  bool fail_trays = false;
};

class HeadlessPlatform final : public Platform {
 public:
  explicit HeadlessPlatform(HeadlessOptions options = {}) : m_options(options) {}
  std::shared_ptr<NotificationFacility> make_notification_facility() override;
  // The folders of a made-up user whose home is HEADLESS_HOME, laid out as
  // the XDG defaults lay them out; no runtime folder.
  UserFolderLookup user_folders() const override;
  Result<AppHandle> build(AppBuilder builder, config::ShellConfig config) override;

  static constexpr std::string_view HEADLESS_HOME = "/home/headless";

  // The headless app behind a handle that this platform built.
  static HeadlessApp& of(App& app) { return static_cast<HeadlessApp&>(app); }

 private:
  HeadlessOptions m_options;
};

}  // namespace kesta::platform::headless
