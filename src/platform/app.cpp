/*
 * Gathers the parts of an application into one definition, then routes page requests, menu
 * activations and window events to those parts. The builder's calls chain, and each also appends
 * to a registration log. The App constructor takes the finished definition, moves its menu
 * handlers into a keyed list that can change at run time, and attaches the page-script layer. The
 * menu builder, setup hook and script layer are optional, so their use is guarded by a check.
 */
#include "platform/app.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "procfs/listener_diag.h"

namespace kesta::platform {

AppBuilder& AppBuilder::register_facility(std::string name, std::shared_ptr<Facility> facility) {
  // The log entry is made first because the next line moves `name` away.
  m_definition.registration_log.push_back("facility:" + name);
  m_definition.facilities.push_back({std::move(name), std::move(facility)});
  return *this;
}

AppBuilder& AppBuilder::set_menu_builder(MenuBuilder builder) {
  // A second call replaces the earlier builder, yet the log gains another entry.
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

AppBuilder& AppBuilder::set_page_scripts(std::shared_ptr<PageScripts> scripts) {
  m_definition.page_scripts = std::move(scripts);
  m_definition.registration_log.emplace_back("page-scripts");
  return *this;
}

App::App(AppDefinition definition, config::ShellConfig config)
    : m_definition(std::move(definition)), m_config(std::move(config)) {
  // Handlers registered before the build get the first keys, in order: two of them take 1 and 2,
  // and the next one added gets 3.
  for (auto& handler : m_definition.menu_handlers) add_menu_handler(std::move(handler));
  m_definition.menu_handlers.clear();
  // The platform's derived class is not constructed yet, so attach() cannot rely on its overrides
  // or on handle(), which needs an owning shared_ptr.
  if (m_definition.page_scripts) m_definition.page_scripts->attach(*this);
}

void App::handle_script_request(std::string_view label, std::string_view page_url, std::string_view body,
                                std::string_view document, ScriptReply reply) {
  auto& scripts = m_definition.page_scripts;
  if (!scripts) {
    reply(Error{"page scripts are not served in this application"});
    return;
  }
  scripts->answer(*this, label, page_url, body, document, std::move(reply));
}

Result<std::string> App::handle_script_request(std::string_view label, std::string_view page_url,
                                               std::string_view body, std::string_view document) {
  // Shared with the reply, which may outlive this call.
  auto answered = std::make_shared<std::optional<Result<std::string>>>();
  handle_script_request(label, page_url, body, document,
                        [answered](Result<std::string> answer) { *answered = std::move(answer); });
  // Still empty when the reply was kept for later. That later answer lands in the shared slot and
  // nobody reads it.
  if (!*answered) return Error{"the answer to this request comes later"};
  return std::move(**answered);
}

bool App::is_local_content(std::string_view label, std::string_view page_url) {
  auto& scripts = m_definition.page_scripts;
  return scripts && scripts->is_local_content(*this, label, page_url);
}

void App::page_document_changed(std::string_view label) {
  if (auto& scripts = m_definition.page_scripts) scripts->document_changed(*this, label);
}

Result<std::vector<procfs::TcpSocket>> App::tcp_sockets() const { return procfs::read_listening_sockets(); }

uint64_t App::add_menu_handler(MenuHandler handler) {
  uint64_t key = m_next_handler_key++;
  m_menu_handlers.emplace_back(key, std::move(handler));
  return key;
}

void App::remove_menu_handler(uint64_t key) {
  // An unknown key removes nothing. Keys only count up, so an old key does not hit a newer
  // handler.
  std::erase_if(m_menu_handlers, [key](const auto& entry) { return entry.first == key; });
}

// The first facility that fails ends the start, and its name is put before the error. Entries
// without a facility are skipped, and having no menu builder gives an empty menu, not an error.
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
  if (auto& scripts = m_definition.page_scripts) scripts->window_event(*this, label, event);
  WindowRef window{label, *this};
  // No copy is needed here, unlike for menu handlers: this list is not changed after construction.
  for (auto& handler : m_definition.window_handlers) handler(window, event);
}

void App::run_setup_hook() {
  if (m_definition.setup) m_definition.setup(*this);
}

}  // namespace kesta::platform
