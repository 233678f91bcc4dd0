/*
 * Supplies the display-free pieces a caller asks a platform for: fixed folder paths, a recording
 * notification facility, and a built application behind a handle.
 */
#include "platform/headless/headless_platform.h"

namespace kesta::platform::headless {

UserFolderLookup HeadlessPlatform::user_folders() const {
  // Captures nothing, so the lookup stays usable after the platform object is gone.
  return [](UserFolder folder) -> std::optional<std::string> {
    const std::string home(HEADLESS_HOME);
    switch (folder) {
      case UserFolder::home:
        return home;
      case UserFolder::desktop:
        return home + "/Desktop";
      case UserFolder::documents:
        return home + "/Documents";
      case UserFolder::downloads:
        return home + "/Downloads";
      case UserFolder::pictures:
        return home + "/Pictures";
      case UserFolder::music:
        return home + "/Music";
      case UserFolder::videos:
        return home + "/Videos";
      case UserFolder::cache:
        return home + "/.cache";
      case UserFolder::config:
        return home + "/.config";
      case UserFolder::data:
        return home + "/.local/share";
      case UserFolder::runtime:
        return std::nullopt;
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return std::nullopt;
  };
}

std::shared_ptr<NotificationFacility> HeadlessPlatform::make_notification_facility() {
  return std::make_shared<HeadlessNotifications>();
}

Result<AppHandle> HeadlessPlatform::build(AppBuilder builder, config::ShellConfig config) {
  // Shared ownership has to exist before build(), because create_tray() hands weak_from_this() to
  // its trays. If build() fails, the error is returned and this last reference destroys the app.
  auto app =
      std::make_shared<HeadlessApp>(builder.take_definition(), std::move(config), m_options.fail_trays);
  auto built = app->build();
  if (!built) return built.error();
  return AppHandle(std::move(app));
}

}  // namespace kesta::platform::headless
