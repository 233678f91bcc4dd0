#include "platform/gtk/notify_call.h"

#include <utility>

#include "platform/gtk/c_owned.h"
#include "platform/gtk/dbus_notifications.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/notification_service.h"

namespace kesta::platform::gtk {
namespace {

constexpr const char* DESKTOP_ENTRY_HINT = "desktop-entry";

// Learns the server's identifier for a page's notification.
struct NotifyReply {
  std::function<void(Result<uint32_t>)> sent;
};

void notify_reply_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto reply = take_from_c<NotifyReply>(data);
  GErrorPtr error;
  auto answer =
      GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  try {
    if (!answer) {
      reply->sent(
          Error{std::string("the notification server did not take the notification: ") + error.message()});
      return;
    }
    guint32 id = 0;
    g_variant_get(answer.get(), "(u)", &id);
    reply->sent(id);
  } catch (...) {
    // Nothing may unwind into GIO; the notification stays pending.
  }
}

// D-Bus strings must be UTF-8; anything else would make GVariant refuse the
// whole call, so damaged text is repaired rather than dropped.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr repaired(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return repaired.get();
}

}  // namespace

void fail(PendingNotification& note, const char* why) {
  if (!note.sent) return;
  try {
    note.sent(Error{why});
  } catch (...) {
    // The page simply never hears of it.
  }
}

void send_notify(GDBusConnection* connection, const std::string& identifier, const std::string& server,
                 bool show_actions, PendingNotification& note, GCancellable* cancellable) {
  const bool escape_body = server.empty();
  const char* destination = escape_body ? NOTIFICATIONS_SERVICE : server.c_str();
  std::string title = valid_utf8(note.title);
  std::string body = valid_utf8(note.body);
  if (escape_body) {
    // The server may read the body as markup; escaped, it shows literally.
    GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
    body = escaped.get();
  }
  // The identifier is the icon's name in the icon theme and the desktop
  // entry's name: desktops attribute the notification to the application
  // through the entry (its icon, its notification settings), and servers
  // that go by the icon alone find the one the package installs. A build
  // folder has neither installed, and servers then show their own default.
  GVariantBuilderPtr hints(g_variant_builder_new(G_VARIANT_TYPE("a{sv}")));
  g_variant_builder_add(hints.get(), "{sv}", DESKTOP_ENTRY_HINT, g_variant_new_string(identifier.c_str()));
  // Actions go as identifier and title, one after the other.
  GVariantBuilderPtr actions(g_variant_builder_new(G_VARIANT_TYPE_STRING_ARRAY));
  if (show_actions) {
    for (const auto& action : note.actions) {
      g_variant_builder_add(actions.get(), "s", valid_utf8(action.id).c_str());
      g_variant_builder_add(actions.get(), "s", valid_utf8(action.title).c_str());
    }
  }
  auto parameters = GVariantPtr::ref(g_variant_new(
      "(susss@as@a{sv}i)", DbusNotificationFacility::APP_NAME, 0u, identifier.c_str(), title.c_str(),
      body.c_str(), g_variant_builder_end(actions.get()), g_variant_builder_end(hints.get()), -1));
  if (!note.sent) {
    g_dbus_connection_call(connection, destination, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "Notify",
                           parameters.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return;
  }
  g_dbus_connection_call(connection, destination, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "Notify",
                         parameters.get(), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                         notify_reply_cb, make_for_c<NotifyReply>(NotifyReply{std::move(note.sent)}));
}

}  // namespace kesta::platform::gtk
