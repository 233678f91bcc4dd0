/*
 * Checks event names, turns the shell's window events into named JSON payloads, and keeps the list
 * of which document listens for what. Subscriptions live in one vector in the order they were
 * added; adding, cancelling, dropping and looking up recipients each scan it. A document is
 * identified by its window label and its own identifier together, so most operations compare both.
 */
#include "scripting/events/page_events.h"

#include <algorithm>

namespace kesta::scripting {

Result<void> check_event_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_EVENT_NAME_LENGTH) {
    return Error{"an event name has 1 to " + std::to_string(MAX_EVENT_NAME_LENGTH) + " characters"};
  }
  // The ranges are spelled out, so the result does not depend on the locale, and a byte of a
  // non-ASCII character fails the test.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '/' || c == '.';
  });
  if (!plain) return Error{"an event name holds only letters, digits and - _ : / ."};
  return {};
}

std::string_view theme_name(Theme theme) { return theme == Theme::dark ? "dark" : "light"; }

std::optional<std::pair<std::string, nlohmann::json>> page_event_for(const WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  // Events without details carry an empty object rather than null, so listeners get an object as
  // the payload of each window event.
  const auto named = [](const char* name, nlohmann::json payload = nlohmann::json::object()) {
    return std::optional<std::pair<std::string, nlohmann::json>>(std::in_place, name, std::move(payload));
  };
  switch (event.kind) {
    case Kind::CloseRequested:
      return named("window:close_requested");
    case Kind::Destroyed:
      return std::nullopt;
    case Kind::Focused:
      return named("window:focused");
    case Kind::Unfocused:
      return named("window:unfocused");
    case Kind::Resized:
      return named("window:resized", {{"width", event.width}, {"height", event.height}});
    case Kind::Moved:
      return named("window:moved", {{"x", event.x}, {"y", event.y}});
    case Kind::Maximized:
      return named("window:maximized");
    case Kind::Unmaximized:
      return named("window:unmaximized");
    case Kind::FullscreenEntered:
      return named("window:fullscreen_entered");
    case Kind::FullscreenLeft:
      return named("window:fullscreen_left");
    case Kind::ScaleFactorChanged:
      return named("window:scale_factor_changed", {{"scale_factor", event.scale_factor}});
    case Kind::ThemeChanged:
      return named("window:theme_changed", {{"theme", std::string(theme_name(event.theme))}});
  }
  return std::nullopt;
}

// Subscribing twice to the same event is allowed: each call gets its own identifier and counts
// towards the document's limit.
Result<uint64_t> EventSubscriptions::add(std::string label, std::string document, std::string event) {
  const auto held = std::count_if(m_subscriptions.begin(), m_subscriptions.end(), [&](const Subscription& s) {
    return s.label == label && s.document == document;
  });
  if (static_cast<size_t>(held) >= MAX_SUBSCRIPTIONS_PER_DOCUMENT) {
    return Error{"this page holds " + std::to_string(MAX_SUBSCRIPTIONS_PER_DOCUMENT) +
                 " subscriptions already; cancel some first"};
  }
  // Taken only after the limit check, so a refused call uses up no identifier. The first is 1, so
  // 0 is not handed out.
  const uint64_t id = m_next_id++;
  m_subscriptions.push_back({id, std::move(label), std::move(document), std::move(event)});
  return id;
}

bool EventSubscriptions::remove(uint64_t id, std::string_view label, std::string_view document) {
  return std::erase_if(m_subscriptions, [&](const Subscription& s) {
           return s.id == id && s.label == label && s.document == document;
         }) > 0;
}

// Matches on the label alone, so it also clears subscriptions of documents the window showed
// before.
void EventSubscriptions::drop_window(std::string_view label) {
  std::erase_if(m_subscriptions, [&](const Subscription& s) { return s.label == label; });
}

void EventSubscriptions::drop_document(std::string_view label, std::string_view document) {
  std::erase_if(m_subscriptions,
                [&](const Subscription& s) { return s.label == label && s.document == document; });
}

std::vector<EventSubscriptions::Recipient> EventSubscriptions::recipients(
    std::string_view event, const std::optional<std::string>& window) const {
  std::vector<Recipient> found;
  for (const Subscription& s : m_subscriptions) {
    // An absent `window` lets every label through, while a present one must match exactly, even if
    // it is an empty string.
    if (s.event != event || (window && s.label != *window)) continue;
    // Subscriptions of one document are merged into one entry: with 1 and 3 from document A and 2
    // from document B, the result is A with {1, 3}, then B with {2}.
    auto same = std::find_if(found.begin(), found.end(), [&](const Recipient& r) {
      return r.label == s.label && r.document == s.document;
    });
    if (same == found.end()) {
      found.push_back({s.label, s.document, {s.id}});
    } else {
      same->ids.push_back(s.id);
    }
  }
  return found;
}

}  // namespace kesta::scripting
