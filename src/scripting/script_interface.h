#pragma once

// The script interface: what answers the requests of page scripts.
//
// It owns the operation registry, the permission table every request is
// checked against, who listens for which event and the judgement of who
// serves the front-end address. The platform hands it what pages send
// (PageScripts); the facilities register their operations with it while the
// application is assembled. It lives as the application's managed state, so
// that code holding the application finds it (script_interface()). Main
// thread only, but for the registration before the build.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions.h"
#include "platform/app.h"
#include "platform/page_scripts.h"
#include "scripting/events/page_events.h"
#include "scripting/front_end_trust.h"
#include "scripting/request.h"
#include "scripting/resources/resource_table.h"

namespace kesta::scripting {

class ScriptInterface final : public platform::PageScripts {
 public:
  // Makes the interface, with the core operations (application information
  // and events), and installs it in `builder` as its page-script layer and
  // as managed state.
  static std::shared_ptr<ScriptInterface> install(platform::AppBuilder& builder);

  ScriptInterface();

  // The table that every request is checked against; without one, every
  // request is refused. Before the build.
  void set_permissions(std::shared_ptr<const config::PermissionTable> table);
  // An operation that page scripts may ask for, if the table allows it.
  // Operations added here take precedence over the defaults below. Before
  // the build.
  void add(std::string operation, ScriptCommandHandler handler);
  // An operation that the application offers unless one of the same name
  // is added above. Before the build.
  void add_default(std::string operation, ScriptCommandHandler handler);
  // Whether a handler answers `operation`, added or by default.
  bool performs(std::string_view operation) const {
    return m_registered.find(operation) || m_defaults.find(operation);
  }
  // An operation whose answer may come later (see ScriptAnswer), with
  // add()'s precedence. Before the build.
  void add_deferred(std::string operation, DeferredScriptCommandHandler handler);

  // Sends `event` with `payload`, raised in the window `source_window`, to
  // the pages that listen for it: in every window when `target_window` is
  // empty, else in that window alone. Each receiving document is checked
  // against the permission table at this moment, with the window's label and
  // the address it shows now, as if it subscribed again; when
  // `also_required` names an operation, the table must grant that too.
  void emit_page_event(std::string_view event, const nlohmann::json& payload, std::string_view source_window,
                       const std::optional<std::string>& target_window, std::string_view also_required = {});
  EventSubscriptions& event_subscriptions() { return m_subscriptions; }

  // Sends `event` with `payload` to the one document `document` of the
  // window `label`, if it listens for it and the table still lets it
  // listen: what a page made (a menu, a tray) tells only that page.
  void emit_to_document(std::string_view event, const nlohmann::json& payload, std::string_view label,
                        std::string_view document);

  // What pages made (menus, items, images, trays), each a resource of the
  // document that made it. Released with that document: when its window
  // shows another document, and when the window goes.
  ResourceTable& resources() { return m_resources; }
  // Holds `object` as a resource of the document that sent `call` and
  // gives its identifier; fails for a request that names no document, and
  // when the document or all pages hold as much as they may (`bytes` is
  // what the object holds that counts, an image's pixels).
  template <class T>
  Result<ResourceId> hold(const ScriptCall& call, ResourceKind kind, std::shared_ptr<T> object,
                          size_t bytes = 0) {
    if (call.document.empty()) return Error{call.operation + " needs a page that the shell can name"};
    if (auto room = m_resources.room_for(call.document, kind, bytes); !room) {
      return Error{call.operation + ": " + room.error().message};
    }
    m_resource_owners[call.window_label].insert(call.document);
    return m_resources.add(call.document, kind, std::move(object), bytes);
  }
  // The resource `id` of the document that sent `call`, if it holds one of
  // that type.
  template <class T>
  std::shared_ptr<T> find_resource(const ScriptCall& call, ResourceId id) const {
    return m_resources.find<T>(id, call.document);
  }

  // Hears of a window that shows a new document (a new window its first),
  // gains the focus, or goes; told after the old document's resources went.
  enum class WindowChange { document_shown, focused, gone };
  using WindowObserver = std::function<void(platform::App&, std::string_view label, WindowChange change)>;
  // Before the build.
  void observe_windows(WindowObserver observer) { m_window_observers.push_back(std::move(observer)); }

  // Whether the page at `page_url`, under the front-end address, in the
  // window `label` is the user's own local content at this moment: every
  // listener behind the address is the user's (see FrontEndTrust). The
  // permission check asks it for such pages alone.
  bool front_end_is_users_own(std::string_view label, std::string_view page_url);

  // PageScripts.
  void attach(platform::App& app) override;
  void answer(platform::App& app, std::string_view label, std::string_view page_url, std::string_view body,
              std::string_view document, platform::ScriptReply reply) override;
  // The shell's content scheme, or the front-end address while the check
  // above holds.
  bool is_local_content(platform::App& app, std::string_view label, std::string_view page_url) override;
  // The old document's subscriptions go, and a document under the
  // front-end address is judged as it commits.
  void document_changed(platform::App& app, std::string_view label) override;
  // The window's pages hear of its events; a window that goes takes its
  // subscriptions with it.
  void window_event(platform::App& app, std::string_view label, const platform::WindowEvent& event) override;

 private:
  // Hands `event` to one listening document, if the table still lets the
  // page it shows listen (and perform `also_required`, when named); a
  // document found gone loses its subscriptions.
  void deliver(const EventSubscriptions::Recipient& recipient, std::string_view event,
               const nlohmann::json& payload, std::string_view source_window, std::string_view also_required);
  // Every resource of the documents the window `label` has shown.
  void release_window_resources(std::string_view label);
  // Counts the documents the window `label` has shown: an answer that
  // comes later reaches its page only while this has not moved on.
  uint64_t document_epoch(std::string_view label) const;

  std::shared_ptr<const config::PermissionTable> m_permissions;
  // Filled while the application is assembled, read-only afterwards.
  ScriptCommands m_registered;
  ScriptCommands m_defaults;
  // Who listens for which event.
  EventSubscriptions m_subscriptions;
  // Who serves the front-end address; made when the application is built,
  // from its configuration.
  std::optional<FrontEndTrust> m_front_end_trust;
  // The application served; set by attach(), which the application calls
  // as it is built, and it outlives this layer's use of it.
  platform::App* m_app = nullptr;
  // Filled while the application is assembled, read-only afterwards.
  std::vector<WindowObserver> m_window_observers;
  // Declared after what a resource's clean-up may use, so that it goes
  // first.
  ResourceTable m_resources;
  // The documents of each window that hold resources, so that the window's
  // next document or its end releases them.
  std::map<std::string, std::set<std::string>, std::less<>> m_resource_owners;
  // See document_epoch(); a window that goes keeps its count, so that a new
  // window of the same label does not take its old answers.
  std::map<std::string, uint64_t, std::less<>> m_document_epochs;
};

// The script interface of `app`; nullptr when it has none.
ScriptInterface* script_interface(const platform::App& app);

}  // namespace kesta::scripting
