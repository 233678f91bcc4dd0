/*
 * Stands between the pages and the shell: it answers page requests and sends events to the
 * documents that subscribed. A request is parsed, checked against the permission table and passed
 * to a handler, whose answer goes back only if the window still shows the same document. Events go
 * through a permission check of their own for each recipient. A count per window label, raised
 * whenever its document changes or the window goes, tells late answers that they are stale.
 * Requests are refused until a permission table is set, and events also need attach() to have been
 * called.
 */
#include "scripting/script_interface.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "scripting/app/app_info_commands.h"
#include "scripting/events/event_commands.h"
#include "scripting/images/image_commands.h"
#include "scripting/menus/menu_commands.h"
#include "scripting/process/process_commands.h"
#include "scripting/resources/resource_commands.h"
#include "scripting/tray/tray_commands.h"
#include "scripting/webview/webview_commands.h"
#include "scripting/window/window_commands.h"

namespace kesta::scripting {

// The same object is registered twice: as managed state, where script_interface() finds it again,
// and as the receiver of page requests.
std::shared_ptr<ScriptInterface> ScriptInterface::install(platform::AppBuilder& builder) {
  auto scripts = std::make_shared<ScriptInterface>();
  builder.manage(scripts);
  builder.set_page_scripts(scripts);
  return scripts;
}

// The lists looped over here go into the defaults, which a handler registered through add() or
// add_deferred() under the same name overrides. Process commands need the deferred form because
// their answer comes when the program ends.
ScriptInterface::ScriptInterface() {
  add_app_info_commands(m_defaults);
  add_event_commands(*this);
  for (auto& [operation, handler] : window_commands())
    m_defaults.add(std::move(operation), std::move(handler));
  for (auto& [operation, handler] : webview_commands())
    m_defaults.add(std::move(operation), std::move(handler));
  for (auto& [operation, handler] : image_commands())
    m_defaults.add(std::move(operation), std::move(handler));
  for (auto& [operation, handler] : resource_commands())
    m_defaults.add(std::move(operation), std::move(handler));
  for (auto& [operation, handler] : process_commands())
    m_defaults.add_deferred(std::move(operation), std::move(handler));
  for (auto& [operation, handler] : tray_commands()) m_defaults.add(std::move(operation), std::move(handler));
  add_menu_commands(*this);
}

// Replaces the whole table. Requests and deliveries read it afresh, so the new one applies from
// the next check on, while handlers already started are not checked again.
void ScriptInterface::set_permissions(std::shared_ptr<const config::PermissionTable> table) {
  m_permissions = std::move(table);
}

void ScriptInterface::add(std::string operation, ScriptCommandHandler handler) {
  m_registered.add(std::move(operation), std::move(handler));
}

void ScriptInterface::add_default(std::string operation, ScriptCommandHandler handler) {
  m_defaults.add(std::move(operation), std::move(handler));
}

void ScriptInterface::add_deferred(std::string operation, DeferredScriptCommandHandler handler) {
  m_registered.add_deferred(std::move(operation), std::move(handler));
}

// Keeps a plain pointer to the application and sets up the front-end check, which until then
// counts every front-end page as not the user's own. The check's sources capture the application
// by reference, so it must outlive their use.
void ScriptInterface::attach(platform::App& app) {
  m_app = &app;
  m_front_end_trust.emplace(app.config(),
                            FrontEndTrust::Sources{
                                .sockets = [&app] { return app.tcp_sockets(); },
                                .user = static_cast<uint32_t>(::geteuid()),
                                .log = [&app](platform::LogLevel level,
                                              std::string_view message) { app.write_log(level, message); },
                            });
}

// Takes one request from its text to its reply. Each early return replies with an error, so the
// page is not left waiting by a refusal. Window, address and document come from the caller and not
// from the body, so a page cannot claim another's.
void ScriptInterface::answer(platform::App& app, std::string_view window_label, std::string_view page_url,
                             std::string_view body, std::string_view document, platform::ScriptReply reply) {
  auto parsed = parse_script_request(body);
  if (!parsed) return reply(parsed.error());
  ScriptCall& call = *parsed;
  call.window_label = std::string(window_label);
  call.page_url = std::string(page_url);
  call.document = std::string(document);

  // Without a table nothing is allowed.
  if (!m_permissions) return reply(Error{"not allowed: " + call.operation});
  // Read for every operation, not just for running programs, so the check can weigh them whichever
  // operation is named. They stay in locals because the request below refers to the program's text
  // without owning it.
  auto program = requested_program(call);
  auto arguments = requested_arguments(call);
  // Asked at this moment, and only of a page under the front-end address.
  auto users_own = [this, &call] { return front_end_is_users_own(call.window_label, call.page_url); };
  config::AccessRequest request{
      call.operation, call.window_label,
      call.page_url,  program ? std::optional<std::string_view>(*program) : std::nullopt,
      arguments,      users_own};
  auto decision = config::check_access(*m_permissions, app.config(), request);
  // Worded like the refusal without a table, so the page does not learn which rule refused it.
  if (!decision.allowed) return reply(Error{"not allowed: " + call.operation});

  // Looked up only after the check has passed: a page learns that an operation is missing only if
  // it was allowed to use it.
  const DeferredScriptCommandHandler* handler = m_registered.find(call.operation);
  if (!handler) handler = m_defaults.find(call.operation);
  if (!handler) return reply(Error{call.operation + " is not available in this build"});

  // The page's reply is taken once; a later answer reaches it only while
  // the window still shows the document that asked. The interface lives as
  // long as the application, which the answer checks first.
  auto once = std::make_shared<platform::ScriptReply>(std::move(reply));
  // The count is captured now, at the time of the request. If it is 3 here and the window then
  // loads another document, it becomes 4 and the late answer is dropped.
  ScriptAnswer answer = [this, once, weak = app.weak_from_this(), label = call.window_label,
                         epoch = document_epoch(call.window_label)](Result<nlohmann::json> value) {
    if (!*once) return;
    // The slot is emptied before the reply is called, so a second answer stops at the check above,
    // even one made from within the reply.
    platform::ScriptReply taken = std::move(*once);
    *once = nullptr;
    // The application is tested first because the count is read through `this`, which may be gone
    // once the application is.
    if (!weak.lock() || document_epoch(label) != epoch) return;
    if (!value) return taken(value.error());
    // Invalid UTF-8 in a value, such as a program's output, is replaced; dump() would otherwise
    // throw and the page would get no value.
    taken(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  try {
    (*handler)(app, call, answer);
  } catch (const std::exception& e) {
    // Shares its slot with the copy the handler received, so this does nothing if the handler had
    // already answered before it threw.
    answer(Error{call.operation + " failed: " + e.what()});
  }
}

// A label never seen counts as 0, which fits a window whose document has not changed yet. Reading
// adds no entry.
uint64_t ScriptInterface::document_epoch(std::string_view label) const {
  auto found = m_document_epochs.find(label);
  return found == m_document_epochs.end() ? 0 : found->second;
}

bool ScriptInterface::front_end_is_users_own(std::string_view label, std::string_view page_url) {
  return m_front_end_trust && m_front_end_trust->is_users_own(label, page_url);
}

// Pages classified as local pass, except that one under the front-end address must also be served
// by the user's own process at this moment.
bool ScriptInterface::is_local_content(platform::App& app, std::string_view label,
                                       std::string_view page_url) {
  if (config::classify_page(page_url, app.config()) != config::ContentOrigin::local) return false;
  return !config::is_front_end_page(page_url, app.config()) || front_end_is_users_own(label, page_url);
}

// Sends to the subscribers of the event, in the target window alone when one is given.
// `also_required` names a further operation a recipient must be allowed; empty asks for none.
void ScriptInterface::emit_page_event(std::string_view event, const nlohmann::json& payload,
                                      std::string_view source_window,
                                      const std::optional<std::string>& target_window,
                                      std::string_view also_required) {
  for (auto& recipient : m_subscriptions.recipients(event, target_window))
    deliver(recipient, event, payload, source_window, also_required);
}

void ScriptInterface::emit_to_document(std::string_view event, const nlohmann::json& payload,
                                       std::string_view label, std::string_view document) {
  // Subscriptions are looked up by window, so the document is compared as well: another document
  // under the same label must not get the event.
  for (auto& recipient : m_subscriptions.recipients(event, std::string(label))) {
    if (recipient.document == document) deliver(recipient, event, payload, label, {});
  }
}

// Checks the recipient again at each delivery, since the window may show another page, or the
// table may have changed, since it subscribed. A recipient that fails is skipped silently and its
// subscription stays.
void ScriptInterface::deliver(const EventSubscriptions::Recipient& recipient, std::string_view event,
                              const nlohmann::json& payload, std::string_view source_window,
                              std::string_view also_required) {
  const config::PermissionTable* table = m_permissions.get();
  if (!table || !m_app) return;
  platform::App& app = *m_app;
  // The document may listen only while the table lets the page it shows
  // now, in this window, listen at all.
  auto url = app.page_url(recipient.label);
  // A window without a current address cannot be checked, so it gets nothing.
  if (!url) return;
  // Holds references to locals and the recipient, so it must not be used after this call returns.
  const config::FrontEndServerCheck users_own = [this, &recipient, &url] {
    return front_end_is_users_own(recipient.label, *url);
  };
  const config::AccessRequest request{EVENT_LISTEN_OPERATION, recipient.label, *url, {}, {}, users_own};
  if (!config::check_access(*table, app.config(), request).allowed) return;
  if (!also_required.empty()) {
    const config::AccessRequest required{also_required, recipient.label, *url, {}, {}, users_own};
    if (!config::check_access(*table, app.config(), required).allowed) return;
  }
  // One message carries all the recipient's subscription ids for this event, so a document with
  // several listeners gets it once.
  nlohmann::json detail = {
      {"event", event}, {"window", source_window}, {"payload", payload}, {"ids", recipient.ids}};
  // The delivery result may come after the application has gone, so the callback holds it weakly
  // and carries its own copies of label and document.
  std::weak_ptr<platform::App> weak = app.weak_from_this();
  app.deliver_page_event(recipient.label, recipient.document,
                         detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         [weak, label = recipient.label, document = recipient.document](bool delivered) {
                           if (delivered) return;
                           // That document is gone: nothing of it may linger.
                           auto alive = weak.lock();
                           if (!alive) return;
                           if (auto* scripts = script_interface(*alive)) {
                             scripts->m_subscriptions.drop_document(label, document);
                           }
                         });
}

// Releases what every document recorded under this window made. A second call finds no owners and
// does nothing.
void ScriptInterface::release_window_resources(std::string_view label) {
  auto owners = m_resource_owners.find(label);
  if (owners == m_resource_owners.end()) return;
  // Taken out first: a resource's clean-up may make requests of its own.
  std::set<std::string> documents = std::move(owners->second);
  m_resource_owners.erase(owners);
  for (const auto& document : documents) m_resources.release_document(document);
}

void ScriptInterface::document_changed(platform::App& app, std::string_view label) {
  // Raised before any clean-up, so an answer set off by a resource's destructor already counts as
  // stale and cannot reach the new document.
  ++m_document_epochs[std::string(label)];
  m_subscriptions.drop_window(label);
  release_window_resources(label);
  // The front-end check hears of the new document before the observers do, so an observer that
  // asks about the page gets a current result.
  if (auto url = app.page_url(label); url && m_front_end_trust)
    m_front_end_trust->document_committed(label, *url);
  // Told last, when the previous document's subscriptions and resources are already gone.
  for (const auto& observer : m_window_observers) observer(app, label, WindowChange::document_shown);
}

void ScriptInterface::window_event(platform::App& app, std::string_view label,
                                   const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEventKind::Destroyed) {
    // The count is raised, not erased: a new window with the same label would otherwise start
    // again at 0 and could match an old answer.
    ++m_document_epochs[std::string(label)];
    m_subscriptions.drop_window(label);
    release_window_resources(label);
    for (const auto& observer : m_window_observers) observer(app, label, WindowChange::gone);
    // Nothing further is sent for a destroyed window, as its subscriptions were just dropped.
    return;
  }
  // Events that have a page form go only to the window they happened in, which is both source and
  // target.
  if (auto page_event = page_event_for(event)) {
    emit_page_event(page_event->first, page_event->second, label, std::string(label));
  }
  // Observers hear of focus in addition to the page event, not in place of it.
  if (event.kind == platform::WindowEventKind::Focused) {
    for (const auto& observer : m_window_observers) observer(app, label, WindowChange::focused);
  }
}

// The plain pointer keeps nothing alive, and callers test it for null before use.
ScriptInterface* script_interface(const platform::App& app) { return app.state<ScriptInterface>().get(); }

}  // namespace kesta::scripting
