#pragma once

// The shell's record of the notifications that pages show, between the
// page's requests and the notification facility.
//
// Pages name notifications by the shell's own identifiers (1, 2, ...; never
// reused in a run); the record maps them to the server's. A notification is
// "pending" from the page's request until the server answers with its
// identifier, "delivered" from then until the server reports it closed (or
// leaves the bus), or until a page withdraws it. Nothing is ever scheduled:
// the desktop has no scheduler, so pending lasts as long as one round trip.
//
// Action clicks and closes reach pages as the events NOTIFICATION_ACTION_EVENT
// and NOTIFICATION_CLOSED_EVENT, to every document that listens for them and
// that the permission table lets register notification listeners at the
// moment of delivery. Pure logic; main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/notification.h"
#include "scripting/request.h"

namespace kesta::scripting {

using platform::App;
using platform::NotificationAction;
using platform::NotificationCloseReason;
using platform::NotificationFacility;
using platform::NotificationSignals;
using platform::PageNotification;

inline constexpr std::string_view NOTIFICATION_ACTION_EVENT = "notification:action";
inline constexpr std::string_view NOTIFICATION_CLOSED_EVENT = "notification:closed";
// A document hears the events above only while the table grants it this.
inline constexpr std::string_view NOTIFICATION_LISTENER_OPERATION = "notification:register_listener";

// So that a page in a loop cannot make the shell's record grow without end:
// notifications that the server never closes stay in it.
inline constexpr size_t MAX_RECORDED_NOTIFICATIONS = 1000;
// Each is at most this big (title, body and the page's extra), so that the
// record stays within 16 MiB.
inline constexpr size_t MAX_NOTIFICATION_BYTES = 16 * 1024;
// Notifications on their way to the desktop's server, not yet answered: a
// page cannot queue up calls on the bus faster than the server answers them.
inline constexpr size_t MAX_NOTIFICATIONS_IN_FLIGHT = 64;
inline constexpr size_t MAX_ACTION_TYPES = 256;
inline constexpr size_t MAX_ACTIONS_PER_TYPE = 16;

// What a page asks to show.
struct NotificationRequest {
  std::string title;
  std::string body;
  std::optional<std::string> action_type;
  nlohmann::json extra;  // null when the page gave none; handed back in lists and events
};

// A named set of actions that notifications refer to by name.
struct NotificationActionType {
  std::string id;
  std::vector<NotificationAction> actions;
};

class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
 public:
  enum class State { pending, delivered };

  struct Entry {
    uint64_t id = 0;
    State state = State::pending;
    std::optional<uint32_t> server_id;  // once delivered
    NotificationRequest request;
    std::string window;  // the label of the window whose page showed it
    // A page withdrew it before the server answered: it is closed as soon
    // as the answer comes, and no list shows it meanwhile.
    bool withdrawn = false;
  };

  // Only create() makes a record: it must be shared before the facility's
  // reports can reach it.
  class Key {
    friend class NotificationCenter;
    Key() = default;
  };
  NotificationCenter(Key, std::shared_ptr<NotificationFacility> desktop) : m_desktop(std::move(desktop)) {}

  // Takes the facility's reports from now on.
  static std::shared_ptr<NotificationCenter> create(std::shared_ptr<NotificationFacility> desktop);

  // Registers action types, replacing those of the same identifiers; all of
  // them or, when that would pass MAX_ACTION_TYPES, none.
  Result<void> register_action_types(std::vector<NotificationActionType> types);
  bool has_action_type(std::string_view id) const { return m_action_types.find(id) != m_action_types.end(); }

  // Records the notifications and hands them to the facility; the answer is
  // their identifiers, in order. Either all of them are taken or none.
  Result<std::vector<uint64_t>> notify(App& app, const std::string& window,
                                       std::vector<NotificationRequest> requests);

  // Withdraws the notifications of `ids` that are in one of `states` and
  // closes them on the server; other identifiers are skipped (the server or
  // the user may have closed them first). No close event follows for them.
  // The answer is the identifiers withdrawn.
  std::vector<uint64_t> withdraw(const std::vector<uint64_t>& ids, std::vector<State> states);

  // The record's entries in `state` (withdrawn ones excluded), oldest first.
  std::vector<const Entry*> list(State state) const;

  // An entry as pages see it in lists.
  static nlohmann::json describe(const Entry& entry);

 private:
  void sent(uint64_t id, Result<uint32_t> answer);
  void action_invoked(uint32_t server_id, const std::string& action);
  void closed(uint32_t server_id, std::string_view reason);
  void server_gone();
  Entry* delivered_entry(uint32_t server_id);
  void emit(std::string_view event, const Entry& entry, nlohmann::json payload);

  std::shared_ptr<NotificationFacility> m_desktop;
  // The application whose pages showed notifications; events about them go
  // to its pages. Learnt from the first request: before it there is nothing
  // to report.
  std::weak_ptr<App> m_app;
  std::map<std::string, std::vector<NotificationAction>, std::less<>> m_action_types;
  std::map<uint64_t, Entry> m_entries;  // by the shell's identifier, so oldest first
  uint64_t m_next_id = 1;
};

}  // namespace kesta::scripting
