#include "scripting/events/event_commands.h"

#include "scripting/args.h"
#include "scripting/script_interface.h"

namespace kesta::scripting {

namespace {

Result<nlohmann::json> listen(ScriptInterface& scripts, const ScriptCall& call) {
  auto event = args::string(call.args, "event");
  if (!event) return event.error();
  if (auto checked = check_event_name(*event); !checked) return checked.error();
  // Without a document to tie it to, a subscription could outlive its page.
  if (call.document.empty()) return Error{"this page cannot receive events"};
  auto id = scripts.event_subscriptions().add(call.window_label, call.document, std::move(*event));
  if (!id) return id.error();
  return nlohmann::json(*id);
}

Result<nlohmann::json> unlisten(ScriptInterface& scripts, const ScriptCall& call) {
  auto id = args::identifier(call.args, "id");
  if (!id) return id.error();
  // Only the document that subscribed may cancel: another page's identifier
  // cancels nothing.
  if (!scripts.event_subscriptions().remove(*id, call.window_label, call.document)) {
    return Error{"this page has no subscription " + std::to_string(*id)};
  }
  return nlohmann::json(nullptr);
}

// The event's name and payload as a page sends them; the shell's own names
// are refused, so that no page can pass for the shell.
Result<std::pair<std::string, nlohmann::json>> page_event(const ScriptCall& call) {
  auto event = args::string(call.args, "event");
  if (!event) return event.error();
  if (auto checked = check_event_name(*event); !checked) return checked.error();
  for (std::string_view prefix : SHELL_EVENT_PREFIXES) {
    if (event->starts_with(prefix)) {
      return Error{"events named \"" + std::string(prefix) + "...\" come from the shell alone"};
    }
  }
  auto payload = call.args.find("payload");
  return std::pair<std::string, nlohmann::json>(std::move(*event),
                                                payload == call.args.end() ? nlohmann::json() : *payload);
}

Result<nlohmann::json> emit(ScriptInterface& scripts, const ScriptCall& call) {
  auto event = page_event(call);
  if (!event) return event.error();
  scripts.emit_page_event(event->first, event->second, call.window_label, std::nullopt);
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> emit_to(ScriptInterface& scripts, const ScriptCall& call) {
  auto target = args::string(call.args, "target");
  if (!target) return target.error();
  auto event = page_event(call);
  if (!event) return event.error();
  // A window that does not exist has no listeners: the event reaches nobody.
  scripts.emit_page_event(event->first, event->second, call.window_label, *target);
  return nlohmann::json(nullptr);
}

}  // namespace

void add_event_commands(ScriptInterface& scripts) {
  // The interface owns its operations, so it outlives every call of theirs.
  auto bound = [&scripts](Result<nlohmann::json> (*operation)(ScriptInterface&, const ScriptCall&)) {
    return [&scripts, operation](App&, const ScriptCall& call) { return operation(scripts, call); };
  };
  scripts.add_default(std::string(EVENT_LISTEN_OPERATION), bound(listen));
  scripts.add_default("event:unlisten", bound(unlisten));
  scripts.add_default("event:emit", bound(emit));
  scripts.add_default("event:emit_to", bound(emit_to));
}

}  // namespace kesta::scripting
