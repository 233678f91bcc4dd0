/*
 * Sends pages' notifications to the desktop and keeps a record of each until it is closed,
 * withdrawn or refused. A record starts as pending under an identifier given out here, and becomes
 * delivered when the desktop answers with the server's own identifier. Later reports carry only
 * the server's identifier, so they are matched against delivered records and passed on as events
 * to the window that asked. Records are removed before their closing event goes out, so whoever
 * reacts to it sees the list without them.
 */
#include "scripting/notifications/notification_center.h"

#include <algorithm>
#include <set>

#include "platform/app.h"
#include "scripting/script_interface.h"

namespace kesta::scripting {

namespace {

std::string_view reason_name(NotificationCloseReason reason) {
  switch (reason) {
    case NotificationCloseReason::expired:
      return "expired";
    case NotificationCloseReason::dismissed:
      return "dismissed";
    case NotificationCloseReason::closed:
      return "closed";
    case NotificationCloseReason::undefined:
      break;
  }
  // Also reached by a value outside the enumerators, so the page gets a usable name in every case.
  return "undefined";
}

// A close that the server never got to show: the notification was refused
// or there is no server.
constexpr std::string_view FAILED_REASON = "failed";
// The server left: what it showed went with it, for no reason it gave.
constexpr std::string_view GONE_REASON = "undefined";

}  // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::create(
    std::shared_ptr<NotificationFacility> desktop) {
  auto center = std::make_shared<NotificationCenter>(Key{}, std::move(desktop));
  // The facility outlives no application, but it may outlive the record:
  // reports after that go nowhere.
  std::weak_ptr<NotificationCenter> weak = center;
  // The signals are connected after construction because they need a weak pointer to the finished
  // object.
  NotificationSignals signals;
  signals.action_invoked = [weak](uint32_t server_id, const std::string& action) {
    if (auto self = weak.lock()) self->action_invoked(server_id, action);
  };
  signals.closed = [weak](uint32_t server_id, NotificationCloseReason reason) {
    if (auto self = weak.lock()) self->closed(server_id, reason_name(reason));
  };
  signals.server_gone = [weak] {
    if (auto self = weak.lock()) self->server_gone();
  };
  center->m_desktop->set_signals(std::move(signals));
  return center;
}

Result<void> NotificationCenter::register_action_types(std::vector<NotificationActionType> types) {
  // Counts distinct new identifiers only. With A registered and A, B, B given, one is added, since
  // A merely has its actions replaced. The views point into `types`, so they are used only before
  // the identifiers are moved out below.
  std::set<std::string_view> added;
  for (const auto& type : types) {
    if (!has_action_type(type.id)) added.insert(type.id);
  }
  if (m_action_types.size() + added.size() > MAX_ACTION_TYPES) {
    return Error{"at most " + std::to_string(MAX_ACTION_TYPES) + " action types may be registered"};
  }
  // Nothing is stored until the limit has been checked. Of two types with the same identifier, the
  // later one wins.
  for (auto& type : types) m_action_types[std::move(type.id)] = std::move(type.actions);
  return {};
}

Result<std::vector<uint64_t>> NotificationCenter::notify(App& app, const std::string& window,
                                                         std::vector<NotificationRequest> requests) {
  // All checks come before the first send, so a refused batch leaves no record and shows nothing.
  for (const auto& request : requests) {
    if (request.action_type && !has_action_type(*request.action_type)) {
      return Error{"no action type \"" + *request.action_type + "\" is registered"};
    }
  }
  if (m_entries.size() + requests.size() > MAX_RECORDED_NOTIFICATIONS) {
    return Error{"too many notifications are showing; remove some first"};
  }
  // Withdrawn notifications still waiting for their answer count here as well, since they stay
  // pending until it comes.
  const size_t in_flight =
      static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& entry) {
        return entry.second.state == State::pending;
      }));
  if (in_flight + requests.size() > MAX_NOTIFICATIONS_IN_FLIGHT) {
    return Error{"at most " + std::to_string(MAX_NOTIFICATIONS_IN_FLIGHT) +
                 " notifications may be on their way to the desktop at once; wait for some to be shown"};
  }
  // Set before sending, because an immediate failure already needs the application to emit its
  // event.
  m_app = app.weak_from_this();
  std::vector<uint64_t> ids;
  for (auto& request : requests) {
    const uint64_t id = m_next_id++;
    ids.push_back(id);
    // The title and body are copied before the request is moved into the record.
    PageNotification note{request.title, request.body, {}};
    // The lookup cannot miss: the loop at the top has checked every action type.
    if (request.action_type) note.actions = m_action_types.find(*request.action_type)->second;
    Entry entry;
    entry.id = id;
    entry.request = std::move(request);
    entry.window = window;
    m_entries.emplace(id, std::move(entry));
    // The answer may come at once (no server at all): the entry exists by then.
    std::weak_ptr<NotificationCenter> weak = weak_from_this();
    m_desktop->send(std::move(note), [weak, id](Result<uint32_t> answer) {
      if (auto self = weak.lock()) self->sent(id, std::move(answer));
    });
  }
  return ids;
}

std::vector<uint64_t> NotificationCenter::withdraw(const std::vector<uint64_t>& ids,
                                                   std::vector<State> states) {
  std::vector<uint64_t> withdrawn;
  for (uint64_t id : ids) {
    auto it = m_entries.find(id);
    // An identifier given twice is handled once: by the second time its record is gone or marked
    // withdrawn.
    if (it == m_entries.end() || it->second.withdrawn) continue;
    Entry& entry = it->second;
    if (std::find(states.begin(), states.end(), entry.state) == states.end()) continue;
    withdrawn.push_back(id);
    if (entry.state == State::pending) {
      // The server's identifier is not known yet; close it when it is.
      entry.withdrawn = true;
      continue;
    }
    // Copied first, since erasing the record ends the reference. The record goes before the close
    // is sent, so the server's report of that close matches nothing and the page gets no event for
    // its own withdrawal.
    const uint32_t server_id = *entry.server_id;
    m_entries.erase(it);
    m_desktop->close(server_id);
  }
  return withdrawn;
}

// A pending notification that was withdrawn is hidden, though its record remains. The pointers
// lead into the records and hold only until those are erased.
std::vector<const NotificationCenter::Entry*> NotificationCenter::list(State state) const {
  std::vector<const Entry*> found;
  for (const auto& [id, entry] : m_entries) {
    if (entry.state == state && !entry.withdrawn) found.push_back(&entry);
  }
  return found;
}

nlohmann::json NotificationCenter::describe(const Entry& entry) {
  // The action type's key is present even without a type, as null.
  nlohmann::json described = {{"id", entry.id},
                              {"title", entry.request.title},
                              {"body", entry.request.body},
                              {"action_type_id", nullptr},
                              {"extra", entry.request.extra}};
  if (entry.request.action_type) described["action_type_id"] = *entry.request.action_type;
  return described;
}

void NotificationCenter::sent(uint64_t id, Result<uint32_t> answer) {
  auto it = m_entries.find(id);
  if (it == m_entries.end()) return;
  Entry& entry = it->second;
  if (!answer) {
    // Tell the page, unless it has withdrawn the notification already.
    Entry failed = std::move(entry);
    m_entries.erase(it);
    if (!failed.withdrawn) emit(NOTIFICATION_CLOSED_EVENT, failed, {{"reason", FAILED_REASON}});
    return;
  }
  // Completes a withdrawal that came before the answer: only now is there an identifier to close.
  if (entry.withdrawn) {
    m_entries.erase(it);
    m_desktop->close(*answer);
    return;
  }
  // A server that reuses an identifier it gave out has closed the old
  // notification: that entry must not catch the new one's reports.
  if (Entry* older = delivered_entry(*answer)) m_entries.erase(older->id);
  entry.state = State::delivered;
  entry.server_id = *answer;
}

// At most one record matches, as sent() removes an older holder of the same identifier. Reports
// about withdrawn or unknown notifications find none and are ignored.
NotificationCenter::Entry* NotificationCenter::delivered_entry(uint32_t server_id) {
  for (auto& [id, entry] : m_entries) {
    if (entry.state == State::delivered && entry.server_id == server_id) return &entry;
  }
  return nullptr;
}

void NotificationCenter::action_invoked(uint32_t server_id, const std::string& action) {
  Entry* entry = delivered_entry(server_id);
  if (!entry) return;
  // The notification stays until the server reports it closed.
  emit(NOTIFICATION_ACTION_EVENT, *entry, {{"action", action}});
}

void NotificationCenter::closed(uint32_t server_id, std::string_view reason) {
  Entry* entry = delivered_entry(server_id);
  if (!entry) return;
  Entry gone = std::move(*entry);
  m_entries.erase(gone.id);
  emit(NOTIFICATION_CLOSED_EVENT, gone, {{"reason", reason}});
}

// Pending records stay, since each still waits for its own answer. Events go out after the loop,
// so nothing they set off can disturb the iteration.
void NotificationCenter::server_gone() {
  std::vector<Entry> gone;
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->second.state == State::delivered) {
      gone.push_back(std::move(it->second));
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& entry : gone) emit(NOTIFICATION_CLOSED_EVENT, entry, {{"reason", GONE_REASON}});
}

// Adds the fields common to the events to the reason or action passed in. The event is dropped
// when the application or its script interface is gone.
void NotificationCenter::emit(std::string_view event, const Entry& entry, nlohmann::json payload) {
  auto app = m_app.lock();
  if (!app) return;
  payload["id"] = entry.id;
  payload["action_type_id"] =
      entry.request.action_type ? nlohmann::json(*entry.request.action_type) : nullptr;
  payload["extra"] = entry.request.extra;
  if (auto* scripts = script_interface(*app)) {
    scripts->emit_page_event(event, payload, entry.window, std::nullopt, NOTIFICATION_LISTENER_OPERATION);
  }
}

}  // namespace kesta::scripting
