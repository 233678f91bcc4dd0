#include "platform/app.h"

#include <unistd.h>

#include <algorithm>

#include "platform/app_info_commands.h"
#include "platform/event_commands.h"
#include "procfs/listener_diag.h"

namespace kesta::platform {

AppBuilder& AppBuilder::register_facility(std::string name, std::shared_ptr<Facility> facility) {
  m_definition.registration_log.push_back("facility:" + name);
  m_definition.facilities.push_back({std::move(name), std::move(facility)});
  return *this;
}

AppBuilder& AppBuilder::set_menu_builder(MenuBuilder builder) {
  m_definition.menu_builder = std::move(builder);
  m_definition.registration_log.emplace_back("menu-builder");
  return *this;
}

AppBuilder& AppBuilder::set_setup(SetupHook hook) {
  m_definition.setup = std::move(hook);
  m_definition.registration_log.emplace_back("setup");
  return *this;
}

AppBuilder& AppBuilder::add_menu_handler(MenuHandler handler) {
  m_definition.menu_handlers.push_back(std::move(handler));
  m_definition.registration_log.emplace_back("menu-handler");
  return *this;
}

AppBuilder& AppBuilder::add_window_event_handler(WindowEventHandler handler) {
  m_definition.window_handlers.push_back(std::move(handler));
  m_definition.registration_log.emplace_back("window-handler");
  return *this;
}

AppBuilder& AppBuilder::set_permissions(std::shared_ptr<const config::PermissionTable> table) {
  m_definition.permissions = std::move(table);
  return *this;
}

AppBuilder& AppBuilder::add_script_command(std::string operation, ScriptCommandHandler handler) {
  m_definition.script_commands.add(std::move(operation), std::move(handler));
  return *this;
}

App::App(AppDefinition definition, config::ShellConfig config)
    : m_definition(std::move(definition)),
      m_config(std::move(config)),
      m_front_end_trust(m_config, FrontEndTrust::Sources{
                                      .sockets = [this] { return tcp_sockets(); },
                                      .user = static_cast<uint32_t>(::geteuid()),
                                      .log = [this](LogLevel level,
                                                    std::string_view message) { write_log(level, message); },
                                  }) {
  for (auto& handler : m_definition.menu_handlers) add_menu_handler(std::move(handler));
  m_definition.menu_handlers.clear();
  // What the application knows of itself.
  add_platform_script_command("app:name", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    return nlohmann::json(app.config().identity.display_name);
  });
  add_platform_script_command("app:identifier", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    return nlohmann::json(app.config().identity.identifier);
  });
  add_platform_script_command("app:version", [](App& app, const ScriptCall&) -> Result<nlohmann::json> {
    const auto& v = app.config().identity.version;
    return nlohmann::json(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
  });
  add_app_info_commands(m_builtin_script_commands);
  add_event_commands(m_builtin_script_commands);
}

void App::add_platform_script_command(std::string operation, ScriptCommandHandler handler) {
  m_builtin_script_commands.add(std::move(operation), std::move(handler));
}

Result<std::string> App::handle_script_request(std::string_view label, std::string_view page_url,
                                               std::string_view body, std::string_view document) {
  return answer_script_request(*this, m_definition.permissions.get(), m_definition.script_commands,
                               m_builtin_script_commands, label, page_url, body, document);
}

bool App::front_end_is_users_own(std::string_view label, std::string_view page_url) {
  return m_front_end_trust.is_users_own(label, page_url);
}

bool App::is_local_content(std::string_view label, std::string_view page_url) {
  if (config::classify_page(page_url, m_config) != config::ContentOrigin::local) return false;
  return !config::is_front_end_page(page_url, m_config) || front_end_is_users_own(label, page_url);
}

Result<std::vector<procfs::TcpSocket>> App::tcp_sockets() const { return procfs::read_listening_sockets(); }

void App::emit_page_event(std::string_view event, const nlohmann::json& payload,
                          std::string_view source_window, const std::optional<std::string>& target_window,
                          std::string_view also_required) {
  const config::PermissionTable* table = m_definition.permissions.get();
  if (!table) return;
  for (auto& recipient : m_subscriptions.recipients(event, target_window)) {
    // The document may listen only while the table lets the page it shows
    // now, in this window, listen at all.
    auto url = page_url(recipient.label);
    if (!url) continue;
    const config::FrontEndServerCheck users_own = [this, &recipient, &url] {
      return front_end_is_users_own(recipient.label, *url);
    };
    const config::AccessRequest request{EVENT_LISTEN_OPERATION, recipient.label, *url, {}, {}, users_own};
    if (!config::check_access(*table, m_config, request).allowed) continue;
    if (!also_required.empty()) {
      const config::AccessRequest required{also_required, recipient.label, *url, {}, {}, users_own};
      if (!config::check_access(*table, m_config, required).allowed) continue;
    }
    nlohmann::json detail = {
        {"event", event}, {"window", source_window}, {"payload", payload}, {"ids", recipient.ids}};
    std::weak_ptr<App> weak = weak_from_this();
    deliver_page_event(recipient.label, recipient.document,
                       detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       [weak, label = recipient.label, document = recipient.document](bool delivered) {
                         if (delivered) return;
                         // That document is gone: nothing of it may linger.
                         if (auto app = weak.lock()) app->m_subscriptions.drop_document(label, document);
                       });
  }
}

void App::page_document_changed(std::string_view label) {
  m_subscriptions.drop_window(label);
  if (auto url = page_url(label)) m_front_end_trust.document_committed(label, *url);
}

uint64_t App::add_menu_handler(MenuHandler handler) {
  uint64_t key = m_next_handler_key++;
  m_menu_handlers.emplace_back(key, std::move(handler));
  return key;
}

void App::remove_menu_handler(uint64_t key) {
  std::erase_if(m_menu_handlers, [key](const auto& entry) { return entry.first == key; });
}

Result<Menu> App::start_and_build_menu() {
  for (auto& entry : m_definition.facilities) {
    if (!entry.facility) continue;
    auto started = entry.facility->start(*this);
    if (!started) return Error{"facility \"" + entry.name + "\": " + started.error().message};
  }
  if (!m_definition.menu_builder) return Menu{};
  return m_definition.menu_builder(*this);
}

void App::dispatch_menu_event(const MenuEvent& event) {
  // A copy, so that a handler may add or remove handlers (a tray being
  // replaced) without invalidating this loop.
  auto handlers = m_menu_handlers;
  for (auto& [key, handler] : handlers) handler(*this, event);
}

void App::dispatch_window_event(const std::string& label, const WindowEvent& event) {
  // The window's pages hear of it first: a close request of "main" stops
  // the backend before the handlers return.
  if (event.kind == WindowEventKind::Destroyed) {
    m_subscriptions.drop_window(label);
  } else if (auto page_event = page_event_for(event)) {
    emit_page_event(page_event->first, page_event->second, label, label);
  }
  WindowRef window{label, *this};
  for (auto& handler : m_definition.window_handlers) handler(window, event);
}

void App::run_setup_hook() {
  if (m_definition.setup) m_definition.setup(*this);
}

}  // namespace kesta::platform
