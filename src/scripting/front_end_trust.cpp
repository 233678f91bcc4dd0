/*
 * Decides whether a page under the front-end address counts as the user's own content, from who
 * owns the listeners on its port. A commit clears what was noted for the window and records any
 * new doubt; a later request is refused on that record or on a fresh look at the sockets. Both go
 * through doubt_now(), which also remembers a listener of another user for the life of the object,
 * and refusals share one rate-limited log.
 */
#include "scripting/front_end_trust.h"

#include <set>

#include "config/permissions.h"
#include "content_policy/loggable_url.h"
#include "content_policy/navigation_policy.h"

namespace kesta::scripting {

namespace {

std::string port_name(uint16_t port) { return "port " + std::to_string(port) + " of the loopback"; }

// The other users whose listeners a connection to "localhost" at `port`
// reaches, as the log names them ("user 1", "users 1, 2"); empty when none.
std::string other_listeners(std::span<const procfs::TcpSocket> sockets, uint16_t port, uint32_t user) {
  // A set names each user once, in ascending order, however many sockets that user has listening.
  std::set<uint32_t> others;
  for (const auto& listener :
       procfs::loopback_listeners(sockets, port, procfs::LoopbackTarget::ipv4_and_ipv6)) {
    if (listener.uid != user) others.insert(listener.uid);
  }
  std::string names;
  for (uint32_t uid : others) {
    if (!names.empty()) names += ", ";
    names += std::to_string(uid);
  }
  if (names.empty()) return names;
  return (others.size() == 1 ? "user " : "users ") + names;
}

}  // namespace

std::optional<std::string> front_end_doubt(std::span<const procfs::TcpSocket> sockets, uint16_t port,
                                           uint32_t user) {
  // This has to be ruled out first: with no listeners at all, other_listeners() is empty too,
  // which would read as no doubt.
  if (procfs::loopback_listeners(sockets, port, procfs::LoopbackTarget::ipv4_and_ipv6).empty()) {
    return "nothing listens on " + port_name(port);
  }
  const std::string others = other_listeners(sockets, port, user);
  if (others.empty()) return std::nullopt;
  return port_name(port) + " has a listener of " + others + ", and the shell runs as user " +
         std::to_string(user);
}

FrontEndTrust::FrontEndTrust(const config::ShellConfig& config, Sources sources)
    : m_config(config), m_port(config::front_end_port(config)), m_sources(std::move(sources)) {}

std::optional<std::string> FrontEndTrust::doubt_now() {
  // Not being able to find out counts as a doubt: a missing port, a missing socket source and a
  // failed read each give a reason, never an empty result.
  if (!m_port) return "the front-end address names no port";
  if (!m_sources.sockets) return "who listens on port " + std::to_string(*m_port) + " cannot be read";
  auto sockets = m_sources.sockets();
  if (!sockets) {
    return "who listens on port " + std::to_string(*m_port) + " cannot be read: " + sockets.error().message;
  }
  auto doubt = front_end_doubt(*sockets, *m_port, m_sources.user);
  // The first sighting is kept and not overwritten. If user 1001 held the port and then left it to
  // the user's own server, `doubt` is empty but this reason is still returned.
  if (!m_held_by_someone_else) {
    const std::string others = other_listeners(*sockets, *m_port, m_sources.user);
    if (!others.empty()) {
      m_held_by_someone_else = port_name(*m_port) + " was held by a listener of " + others +
                               " earlier in this run, and what it served may still be stored";
    }
  }
  // The current holder first: it is what the user can do something about.
  if (doubt) return doubt;
  return m_held_by_someone_else;
}

void FrontEndTrust::document_committed(std::string_view label, std::string_view url) {
  // The old doubt belonged to the document just replaced, so it goes even when the new address is
  // not a front-end page.
  if (auto earlier = m_doubted_documents.find(label); earlier != m_doubted_documents.end()) {
    m_doubted_documents.erase(earlier);
  }
  if (!config::is_front_end_page(url, m_config)) return;
  if (auto doubt = doubt_now()) {
    // Logged before the reason is moved into the map, since the move leaves `*doubt` unspecified.
    log_refusal(label, url, "its document was loaded while " + *doubt);
    m_doubted_documents.emplace(std::string(label), std::move(*doubt));
    return;
  }
  if (m_sources.log) {
    m_sources.log(LogLevel::Info, "window \"" + std::string(label) + "\": entered local content at " +
                                      content_policy::loggable_url(url));
  }
}

bool FrontEndTrust::is_users_own(std::string_view label, std::string_view url) {
  // A doubt from the commit settles the answer without reading the sockets, and stands until the
  // window commits another document.
  if (auto doubted = m_doubted_documents.find(label); doubted != m_doubted_documents.end()) {
    log_refusal(label, url, "its document was loaded while " + doubted->second);
    return false;
  }
  if (auto doubt = doubt_now()) {
    log_refusal(label, url, *doubt);
    return false;
  }
  return true;
}

void FrontEndTrust::log_refusal(std::string_view label, std::string_view url, const std::string& reason) {
  const auto now = m_sources.now();
  // The interval runs from the last written line and is shared by all windows. Refusals at 0, 3, 7
  // and 12 seconds write lines at 0 and 12, the second counting 2 more.
  if (m_last_refusal_logged && now - *m_last_refusal_logged < REFUSAL_LOG_INTERVAL) {
    ++m_refusals_not_logged;
    return;
  }
  std::string line = "window \"" + std::string(label) + "\": " + content_policy::loggable_url(url) +
                     " is treated as remote content: " + reason;
  if (m_refusals_not_logged > 0) {
    line += " (" + std::to_string(m_refusals_not_logged) + " more such refusals since the last line)";
  }
  m_last_refusal_logged = now;
  m_refusals_not_logged = 0;
  if (m_sources.log) m_sources.log(LogLevel::Warn, line);
}

}  // namespace kesta::scripting
