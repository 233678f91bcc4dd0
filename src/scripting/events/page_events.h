#pragma once

// Events from the shell and from pages to the pages that listen for them.
//
// A page subscribes to an event by name and gets an identifier to cancel
// with. A subscription belongs to one document: the document that made it,
// in the window that shows it. A new document in that window (a navigation,
// a reload) drops every subscription of the window; a document that the
// shell cannot reach any more is dropped when a delivery finds it gone.
//
// Each event has a source window and reaches either the pages of every
// window or those of one window: the shell's own window events reach the
// pages of the window they concern, a page's event:emit every page and its
// event:emit_to the pages of one label. Pure logic; main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/events.h"

namespace kesta::scripting {

using platform::Theme;
using platform::WindowEvent;

// Events whose names start with one of these come from the shell alone
// (window events, notification clicks and closes, menu and tray clicks); a
// page may listen for them but never emit one.
inline constexpr std::string_view SHELL_EVENT_PREFIXES[] = {"window:", "notification:", "menu:", "tray:"};

// Names are 1 to 128 characters of letters, digits and "-_:/." .
inline constexpr size_t MAX_EVENT_NAME_LENGTH = 128;
Result<void> check_event_name(std::string_view name);

// How many subscriptions one document may hold, so that a page in a loop
// cannot make the shell's list grow without end.
inline constexpr size_t MAX_SUBSCRIPTIONS_PER_DOCUMENT = 1000;

// The page event that a window event becomes: its name and payload, or
// nothing for events that pages do not see (the window's destruction).
std::optional<std::pair<std::string, nlohmann::json>> page_event_for(const WindowEvent& event);

// "light" or "dark".
std::string_view theme_name(Theme theme);

class EventSubscriptions {
 public:
  // The documents of one window that listen for an event, with their
  // subscriptions' identifiers.
  struct Recipient {
    std::string label;
    std::string document;
    std::vector<uint64_t> ids;
  };

  // A new subscription of `document` in the window `label`; fails when the
  // document already holds MAX_SUBSCRIPTIONS_PER_DOCUMENT.
  Result<uint64_t> add(std::string label, std::string document, std::string event);
  // Cancels a subscription of that document in that window; false when it
  // has none with this identifier (another document's stays).
  bool remove(uint64_t id, std::string_view label, std::string_view document);
  // Every subscription of the window: it shows a new document, or it is gone.
  void drop_window(std::string_view label);
  // Every subscription of one document that is no longer there.
  void drop_document(std::string_view label, std::string_view document);

  // Who listens for `event`: in every window when `window` is empty, else in
  // that window alone; one entry per document, in the order of their first
  // subscription.
  std::vector<Recipient> recipients(std::string_view event, const std::optional<std::string>& window) const;

  size_t size() const { return m_subscriptions.size(); }

 private:
  struct Subscription {
    uint64_t id;
    std::string label;
    std::string document;
    std::string event;
  };
  std::vector<Subscription> m_subscriptions;
  // Identifiers are never reused in a run, so a stale one cancels nothing.
  uint64_t m_next_id = 1;
};

}  // namespace kesta::scripting
