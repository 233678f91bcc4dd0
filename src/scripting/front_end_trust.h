#pragma once

// Whether a page under the front-end address is the user's own local
// content, at the moment it asks.
//
// Any local user, and any server of the user's, can listen on the front
// end's port, and a link, a frame's target=_top or a redirect can take a
// window there: the address alone proves nothing. Such a page counts as
// local content only while every listener that a connection to "localhost"
// at that port can reach (on 127.0.0.1 or ::1, their IPv4-mapped forms or a
// wildcard) belongs to the user the shell runs as, and there is at least
// one. It must have held when the page's document committed as well: a
// document that another user served stays remote content even after the
// user's own server takes the port back.
//
// Nor does any later document count, for the rest of the run, once a
// listener of someone else has been seen there: what that listener served
// could have left a service worker, storage or cookies for the origin,
// which the user's own later documents would share (the web context keeps
// no HTTP cache and nothing on disk, so a new run starts clean).
//
// "The user" is the effective uid: the kernel records the effective (file
// system) uid of the process that makes a socket as its owner, so that is
// the uid the user's own servers carry, and it is the one whose rights the
// shell holds. The tables are read afresh for each question.
//
// Each document that enters local content is one line in the log, with its
// address; a page that is refused, at its commit or at a request, is one
// line with the reason, at most once per REFUSAL_LOG_INTERVAL however often
// pages ask (the next such line counts those left out). Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/shell_config.h"
#include "platform/log_sink.h"
#include "procfs/tcp_table.h"

namespace kesta::scripting {

using platform::LogLevel;

// The network namespace's TCP sockets, or its listening ones, as
// procfs::read_listening_sockets() gives them.
using TcpSocketTable = std::function<Result<std::vector<procfs::TcpSocket>>()>;

// Why the listeners at `port` do not make a server of `user`'s own: nothing
// listens there, or some listener belongs to another user. Nothing when
// every listener is the user's.
std::optional<std::string> front_end_doubt(std::span<const procfs::TcpSocket> sockets, uint16_t port,
                                           uint32_t user);

class FrontEndTrust {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds REFUSAL_LOG_INTERVAL{10};

  struct Sources {
    TcpSocketTable sockets;
    uint32_t user = 0;
    std::function<void(LogLevel, std::string_view)> log;
    std::function<Clock::time_point()> now = Clock::now;
  };

  // `config` outlives the trust.
  FrontEndTrust(const config::ShellConfig& config, Sources sources);

  // The window `label` committed a new document at `url`.
  void document_committed(std::string_view label, std::string_view url);

  // Whether the page under the front-end address at `url`, shown in the
  // window `label`, is the user's own local content now.
  bool is_users_own(std::string_view label, std::string_view url);

 private:
  // Why the server behind the front-end address is not the user's own now.
  // Notes a listener of someone else for the rest of the run.
  std::optional<std::string> doubt_now();
  void log_refusal(std::string_view label, std::string_view url, const std::string& reason);

  const config::ShellConfig& m_config;
  std::optional<uint16_t> m_port;
  Sources m_sources;
  // The windows whose document committed while the front end was not the
  // user's own, with the reason then.
  std::map<std::string, std::string, std::less<>> m_doubted_documents;
  // Set once a listener of another user was seen on the port: why no later
  // document of this run is the user's own.
  std::optional<std::string> m_held_by_someone_else;
  std::optional<Clock::time_point> m_last_refusal_logged;
  size_t m_refusals_not_logged = 0;
};

}  // namespace kesta::scripting
