#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless/headless_platform.h"
#include "scripting/front_end_trust.h"
#include "tests/scripting/shell_app_fixture.h"

namespace kesta::scripting {
namespace {

using namespace kesta::platform;

using namespace std::chrono_literals;
using headless::HeadlessApp;
using procfs::IpVersion;
using procfs::TcpSocket;

constexpr uint32_t USER = 1000;
constexpr uint32_t OTHER = 1;
constexpr uint16_t PORT = 4000;

TcpSocket socket_at(IpVersion version, std::initializer_list<uint8_t> address, uint16_t port, uint32_t uid,
                    uint8_t state = procfs::LISTEN_STATE) {
  TcpSocket socket;
  socket.version = version;
  std::copy(address.begin(), address.end(), socket.address.begin());
  socket.port = port;
  socket.uid = uid;
  socket.state = state;
  socket.inode = 100 + uid;
  return socket;
}

const std::initializer_list<uint8_t> V4_LOOPBACK = {127, 0, 0, 1};
const std::initializer_list<uint8_t> V4_ANY = {0, 0, 0, 0};
const std::initializer_list<uint8_t> V6_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::initializer_list<uint8_t> V6_ANY = {0};
const std::initializer_list<uint8_t> V4_MAPPED_LOOPBACK = {0, 0, 0,    0,    0,   0, 0, 0,
                                                           0, 0, 0xff, 0xff, 127, 0, 0, 1};

TEST(FrontEndDoubt, EveryListenerTheLoopbackReachesMustBeTheUsers) {
  using V = IpVersion;
  struct Case {
    const char* name;
    std::vector<TcpSocket> sockets;
    std::optional<std::string> doubt;
  };
  const std::string theirs =
      "port 4000 of the loopback has a listener of user 1, and the shell runs as user 1000";
  const std::vector<Case> cases = {
      {"the user's server on 127.0.0.1", {socket_at(V::v4, V4_LOOPBACK, PORT, USER)}, std::nullopt},
      {"the user's on both loopbacks",
       {socket_at(V::v4, V4_LOOPBACK, PORT, USER), socket_at(V::v6, V6_LOOPBACK, PORT, USER)},
       std::nullopt},
      {"nothing listens", {}, "nothing listens on port 4000 of the loopback"},
      {"only another port and a connection",
       {socket_at(V::v4, V4_LOOPBACK, PORT + 1, USER), socket_at(V::v4, V4_LOOPBACK, PORT, USER, 0x01)},
       "nothing listens on port 4000 of the loopback"},
      {"another user's on 127.0.0.1", {socket_at(V::v4, V4_LOOPBACK, PORT, OTHER)}, theirs},
      {"another user's on ::1 beside the user's on 127.0.0.1",
       {socket_at(V::v4, V4_LOOPBACK, PORT, USER), socket_at(V::v6, V6_LOOPBACK, PORT, OTHER)},
       theirs},
      {"another user's wildcard", {socket_at(V::v4, V4_ANY, PORT, OTHER)}, theirs},
      {"another user's IPv6 wildcard beside the user's",
       {socket_at(V::v4, V4_LOOPBACK, PORT, USER), socket_at(V::v6, V6_ANY, PORT, OTHER)},
       theirs},
      {"another user's IPv4-mapped loopback", {socket_at(V::v6, V4_MAPPED_LOOPBACK, PORT, OTHER)}, theirs},
      {"two other users",
       {socket_at(V::v4, V4_LOOPBACK, PORT, 7), socket_at(V::v6, V6_LOOPBACK, PORT, OTHER)},
       "port 4000 of the loopback has a listener of users 1, 7, and the shell runs as user 1000"},
      // Listeners that no connection to localhost reaches do not count.
      {"another user's elsewhere",
       {socket_at(V::v4, V4_LOOPBACK, PORT, USER), socket_at(V::v4, {127, 0, 0, 2}, PORT, OTHER),
        socket_at(V::v4, {192, 168, 1, 5}, PORT, OTHER), socket_at(V::v4, V4_LOOPBACK, PORT + 1, OTHER),
        socket_at(V::v4, V4_LOOPBACK, PORT, OTHER, 0x01)},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(front_end_doubt(c.sockets, PORT, USER), c.doubt) << c.name;
}

// A trust on a table and a clock of the test's own, writing to a list.
class FrontEndTrustTest : public ::testing::Test {
 protected:
  FrontEndTrustTest() {
    m_config.front_end_address = "http://localhost:4000/";
    m_trust.emplace(m_config,
                    FrontEndTrust::Sources{
                        .sockets = [this] { return m_table; },
                        .user = USER,
                        .log = [this](LogLevel, std::string_view line) { m_log.emplace_back(line); },
                        .now = [this] { return m_now; },
                    });
  }

  config::ShellConfig m_config;
  Result<std::vector<TcpSocket>> m_table =
      std::vector<TcpSocket>{socket_at(IpVersion::v4, V4_LOOPBACK, PORT, USER)};
  FrontEndTrust::Clock::time_point m_now{};
  std::vector<std::string> m_log;
  std::optional<FrontEndTrust> m_trust;
};

TEST_F(FrontEndTrustTest, RefusalsAreLoggedOncePerIntervalWithWhatWasLeftOut) {
  m_table = std::vector<TcpSocket>{socket_at(IpVersion::v4, V4_LOOPBACK, PORT, OTHER)};
  const std::string page = "http://localhost:4000/x";
  EXPECT_FALSE(m_trust->is_users_own("main", page));
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0],
            "window \"main\": http://localhost:4000/x is treated as remote content: port 4000 of the "
            "loopback has a listener of user 1, and the shell runs as user 1000");
  for (int i = 0; i < 50; ++i) {
    m_now += 100ms;
    EXPECT_FALSE(m_trust->is_users_own("main", page));
  }
  EXPECT_EQ(m_log.size(), 1u);
  m_now += FrontEndTrust::REFUSAL_LOG_INTERVAL;
  m_table = Error{"cannot open /proc/net/tcp: Permission denied"};
  EXPECT_FALSE(m_trust->is_users_own("second", page));
  ASSERT_EQ(m_log.size(), 2u);
  EXPECT_EQ(m_log[1],
            "window \"second\": http://localhost:4000/x is treated as remote content: who listens on "
            "port 4000 cannot be read: cannot open /proc/net/tcp: Permission denied (50 more such "
            "refusals since the last line)");
}

TEST_F(FrontEndTrustTest, OnceAnotherUserHeldThePortNoDocumentOfThisRunIsTheUsersOwn) {
  // Before anyone else is seen, the user's documents enter local content.
  m_trust->document_committed("main", "http://localhost:4000/");
  EXPECT_TRUE(m_trust->is_users_own("main", "http://localhost:4000/"));
  EXPECT_EQ(m_log.back(), "window \"main\": entered local content at http://localhost:4000/");

  m_table = std::vector<TcpSocket>{socket_at(IpVersion::v6, V6_LOOPBACK, PORT, OTHER)};
  m_trust->document_committed("second", "http://localhost:4000/");
  EXPECT_NE(
      m_log.back().find("its document was loaded while port 4000 of the loopback has a listener of user 1"),
      std::string::npos)
      << m_log.back();

  // The user's server takes the port back. What the other user's page left
  // (a service worker, storage, cookies) would be shared with the user's
  // later documents, so neither the document it served, nor one that was
  // there before, nor any later one gets local content in this run.
  m_table = std::vector<TcpSocket>{socket_at(IpVersion::v4, V4_LOOPBACK, PORT, USER)};
  m_trust->document_committed("second", "http://127.0.0.1:47000/");
  m_trust->document_committed("second", "http://localhost:4000/again");
  m_now += FrontEndTrust::REFUSAL_LOG_INTERVAL;
  for (const char* label : {"main", "second"}) {
    m_now += FrontEndTrust::REFUSAL_LOG_INTERVAL;
    EXPECT_FALSE(m_trust->is_users_own(label, "http://localhost:4000/again")) << label;
  }
  EXPECT_NE(
      m_log.back().find("is treated as remote content: its document was loaded while port 4000 of the "
                        "loopback was held by a listener of user 1 earlier in this run, and what it served "
                        "may still be stored"),
      std::string::npos)
      << m_log.back();
  // Only the front end is logged as it commits.
  const size_t lines = m_log.size();
  m_trust->document_committed("main", "kesta://localhost/");
  EXPECT_EQ(m_log.size(), lines);
}

// The headless application with the shell's table: pages ask as they do
// in the real program, while the test changes who listens.
class FrontEndRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_shell_app(platform);
    ASSERT_TRUE(built);
    handle = *built;
    app().start(nullptr);
  }
  HeadlessApp& app() { return headless::HeadlessPlatform::of(*handle); }
  void listeners(uint32_t uid) {
    app().set_tcp_sockets(std::vector<TcpSocket>{socket_at(IpVersion::v4, V4_LOOPBACK, PORT, uid)});
  }
  // "allowed" when the table let the request through to its operation
  // (which may still fail, or be missing from the headless platform), else
  // the refusal.
  std::string error_of(const std::string& label, const std::string& url, const std::string& operation) {
    auto answer = page_request(app(), label, url, operation);
    if (answer || !answer.error().message.starts_with("not allowed: ")) return "allowed";
    return answer.error().message;
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> lines;
    for (const auto& record : app().logged()) {
      if (record.level == LogLevel::Warn) lines.push_back(record.message);
    }
    return lines;
  }

  headless::HeadlessPlatform platform;
  AppHandle handle;
  const uint32_t me = static_cast<uint32_t>(::geteuid());
};

TEST_F(FrontEndRequests, AnotherUsersServerGetsTheRefusalOfAnyRemotePage) {
  const std::string page = "http://localhost:4000/";
  app().show_page("main", page, "doc-1");
  EXPECT_EQ(error_of("main", page, "app:version"), "allowed");
  EXPECT_EQ(error_of("main", page, "path:resolve_directory"), "allowed");
  EXPECT_TRUE(warnings().empty());

  // Checked at each request, not at load alone.
  listeners(me + 1);
  for (const char* operation : {"app:version", "webview:list_webviews", "path:resolve_directory",
                                "notification:notify", "window:start_dragging", "event:listen"}) {
    EXPECT_EQ(error_of("main", page, operation), std::string("not allowed: ") + operation);
    EXPECT_EQ(error_of("main", page, operation), error_of("main", "http://localhost:4001/", operation));
  }
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("has a listener of user " + std::to_string(me + 1)), std::string::npos);
  // The shell's own scheme and the backend's pages are not the front end's.
  EXPECT_EQ(error_of("main", "kesta://localhost/", "app:version"), "allowed");
  EXPECT_EQ(error_of("main", "http://127.0.0.1:47000/", "window:is_fullscreen"), "allowed");
  // The user's server back on the port does not undo what the other user's
  // could have left behind in this run.
  listeners(me);
  EXPECT_EQ(error_of("main", page, "app:version"), "not allowed: app:version");
}

TEST_F(FrontEndRequests, APageWhoseServerIsGoneAsksInVainUntilTheUsersIsBack) {
  // Whoever served the page is gone, and may have been anyone; an empty
  // port is no one's, so the user's server back on it is trusted again.
  const std::string page = "http://localhost:4000/";
  app().show_page("main", page, "doc-1");
  app().set_tcp_sockets(std::vector<TcpSocket>{});
  EXPECT_EQ(error_of("main", page, "app:version"), "not allowed: app:version");
  listeners(me);
  EXPECT_EQ(error_of("main", page, "app:version"), "allowed");
}

TEST_F(FrontEndRequests, APageOfAnotherUsersServerNeitherAsksNorHears) {
  const std::string page = "http://localhost:4000/";
  // The user's own document subscribes; the port changes hands, and the
  // event no longer reaches it.
  app().show_page("main", page, "doc-2");
  auto id = app().handle_script_request("main", page, R"({"cmd": "event:listen", "args": {"event": "e"}})",
                                        "doc-2");
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(page_request(app(), "main", page, "event:emit", {{"event", "e"}}));
  app().pump();
  EXPECT_EQ(app().page_deliveries().size(), 1u);
  listeners(me + 1);
  script_interface(app())->emit_page_event("e", nullptr, "main", std::nullopt);
  app().pump();
  EXPECT_EQ(app().page_deliveries().size(), 1u);
  // A document committed while the other user holds the port asks in vain,
  // and so does the next one from the user's own server.
  app().show_page("main", page, "doc-3");
  EXPECT_EQ(error_of("main", page, "app:version"), "not allowed: app:version");
  listeners(me);
  app().show_page("main", page, "doc-4");
  EXPECT_EQ(error_of("main", page, "app:version"), "not allowed: app:version");

  bool entered = false;
  for (const auto& record : app().logged()) {
    entered = entered || record.message == "window \"main\": entered local content at http://localhost:4000/";
  }
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace kesta::scripting
