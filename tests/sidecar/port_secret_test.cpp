/*
 * Checks the values a backend is started with: the port, the secret, and the listening socket it
 * may be handed. Table tests feed parse_port, pick_port and settle_secret with strings and with
 * environments built by env_of, while generate_secret is also pointed at files that take the place
 * of the random device. The socket tests work on real loopback ports, and the marker test on a
 * folder in the temporary directory that it removes at the end.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "sidecar/listening_socket.h"
#include "sidecar/port.h"
#include "sidecar/secret.h"

namespace kesta::sidecar {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
  // The closure owns its copy of the map, so a temporary passed in may go away at once.
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

struct ParseCase {
  const char* text;
  std::optional<uint16_t> port;
};

class ParsePortTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsePortTest, FollowsTheDigitsRule) { EXPECT_EQ(parse_port(GetParam().text), GetParam().port); }

// One plus sign and leading zeros are accepted, so "+6000" gives 6000 and "007" gives 7. Spaces, a
// minus sign or a letter spoil the whole text instead of ending the number: "60a0" is not 60.
// 65535 is the largest value that fits uint16_t; 65536 and the much longer row must be refused,
// not wrapped around.
INSTANTIATE_TEST_SUITE_P(Table, ParsePortTest,
                         testing::Values(ParseCase{"5000", 5000}, ParseCase{"+6000", 6000},
                                         ParseCase{"65535", 65535}, ParseCase{"1", 1}, ParseCase{"007", 7},
                                         ParseCase{" 6000", std::nullopt}, ParseCase{"6000 ", std::nullopt},
                                         ParseCase{"-1", std::nullopt}, ParseCase{"65536", std::nullopt},
                                         ParseCase{"99999999999999999999", std::nullopt},
                                         ParseCase{"", std::nullopt}, ParseCase{"+", std::nullopt},
                                         ParseCase{"++6000", std::nullopt},
                                         ParseCase{"letters", std::nullopt}, ParseCase{"60a0", std::nullopt},
                                         ParseCase{"\xd9\xa5", std::nullopt},
                                         // Port 0 would send the backend to a port nobody probes.
                                         ParseCase{"0", std::nullopt}, ParseCase{"+0", std::nullopt}));

struct PickCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<uint16_t> port;  // empty: a kernel-assigned one
};

class PickPortTest : public testing::TestWithParam<PickCase> {};

TEST_P(PickPortTest, TakesTheFirstSourceThatParses) {
  const auto& c = GetParam();
  uint16_t port = pick_port(env_of(c.env));
  if (c.port) {
    EXPECT_EQ(port, *c.port);
  } else {
    // A kernel-assigned port cannot be predicted, so the test can only rule out 0 and the fixed
    // fallback.
    EXPECT_NE(port, 0);
    EXPECT_NE(port, FALLBACK_PORT);
  }
}

// DESKTOP_PORT is asked before KESTA_PORT, and a value that does not parse is passed over: "abc"
// with 6000 behind it gives 6000. When both fail, as with " 6000" and "65536", the kernel picks
// the port.
INSTANTIATE_TEST_SUITE_P(
    Table, PickPortTest,
    testing::Values(
        PickCase{"desktop_first", {{"DESKTOP_PORT", "5000"}, {"KESTA_PORT", "6000"}}, 5000},
        PickCase{"letters_fall_through", {{"DESKTOP_PORT", "abc"}, {"KESTA_PORT", "6000"}}, 6000},
        PickCase{"plus_sign", {{"KESTA_PORT", "+6000"}}, 6000},
        PickCase{"empty_falls_through", {{"DESKTOP_PORT", ""}, {"KESTA_PORT", "6001"}}, 6001},
        PickCase{"invalid_utf8_falls_through", {{"DESKTOP_PORT", "\xff"}, {"KESTA_PORT", "6002"}}, 6002},
        PickCase{"both_bad", {{"DESKTOP_PORT", " 6000"}, {"KESTA_PORT", "65536"}}, std::nullopt},
        PickCase{"none", {}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FreeLoopbackPort, IsReleasedAndBindableAgain) {
  auto port = free_loopback_port();
  ASSERT_TRUE(port.has_value());
  // No SO_REUSEADDR here: the plain bind has to succeed, so the query may leave nothing on the
  // port.
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*port);
  // The backend must be able to take the port after the query.
  EXPECT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

bool is_lower_hex(const std::string& s) {
  // True for an empty string too, so the callers check the length as well.
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(GenerateSecret, Is96LowercaseHexDigitsThatDifferBetweenRuns) {
  std::string a = generate_secret();
  std::string b = generate_secret();
  // 48 bytes at two digits each.
  EXPECT_EQ(a.size(), 96u);
  EXPECT_TRUE(is_lower_hex(a)) << a;
  EXPECT_NE(a, b);
}

TEST(GenerateSecret, EncodesTheDeviceBytesInOrder) {
  auto path = std::filesystem::temp_directory_path() / ("kesta-device-" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream, and so flushes the bytes, before generate_secret opens
    // the file. The 48 bytes run 3, 8, 13, 18 and so on up to 238, all different, so a shifted
    // byte at either end would show.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 48; ++i) out.put(static_cast<char>(i * 5 + 3));
  }
  std::string secret = generate_secret(path.c_str());
  std::filesystem::remove(path);
  ASSERT_EQ(secret.size(), 96u);
  // 3, 8, 13 and 18 in hex, each padded to two digits.
  EXPECT_EQ(secret.substr(0, 8), "03080d12");
  EXPECT_EQ(secret.substr(94), "ee");  // 47 * 5 + 3 = 238
}

TEST(GenerateSecret, FallsBackTo128DigitsWhenTheDeviceFails) {
  auto short_device = std::filesystem::temp_directory_path() / ("kesta-short-" + std::to_string(::getpid()));
  { std::ofstream(short_device) << "only a few bytes"; }
  // One device cannot be opened; the other opens but ends after 16 bytes, short of the 48 that a
  // normal secret takes.
  for (const std::string& device : {std::string("/nonexistent/urandom"), short_device.string()}) {
    std::string a = generate_secret(device.c_str());
    std::string b = generate_secret(device.c_str());
    EXPECT_EQ(a.size(), 128u) << device;
    EXPECT_TRUE(is_lower_hex(a)) << a;
    EXPECT_NE(a, b);
  }
  std::filesystem::remove(short_device);
}

struct SecretCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> expected;  // empty: a generated one
};

class SettleSecretTest : public testing::TestWithParam<SecretCase> {};

TEST_P(SettleSecretTest, PassesAUsableValueOnUnchanged) {
  const auto& c = GetParam();
  std::string secret = settle_secret(env_of(c.env));
  if (c.expected) {
    EXPECT_EQ(secret, *c.expected);
  } else {
    EXPECT_EQ(secret.size(), 96u);
    EXPECT_TRUE(is_lower_hex(secret));
  }
}

// A usable value is passed on as it stands, with no demand on its length or digits, as "given
// secret" shows. The not_utf8 row holds a lead byte without a continuation byte after it and is
// treated like an unset variable: a fresh secret of 96 digits is generated.
INSTANTIATE_TEST_SUITE_P(
    Table, SettleSecretTest,
    testing::Values(SecretCase{"set", {{"SECRET_KEY_BASE", "given secret"}}, "given secret"},
                    SecretCase{"set_but_empty", {{"SECRET_KEY_BASE", ""}}, ""},
                    SecretCase{"unset", {}, std::nullopt},
                    SecretCase{"not_utf8", {{"SECRET_KEY_BASE", "\xc3("}}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The socket that the shell opens for a backend that takes it.

bool is_listening(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  // Also false when the option cannot be read at all.
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on == 1;
}

// Binding the port again, as any other process would try to.
bool someone_else_can_bind(uint16_t port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
  // Without this option the bind could also fail on connections left in TIME_WAIT, and the test
  // would mistake them for a listener.
  int on = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

TEST(PickListeningPort, KeepsAKernelAssignedPortListeningSoNobodyElseCanBindIt) {
  ListeningPort chosen = pick_listening_port(env_of({}));
  ASSERT_TRUE(chosen.listener);
  EXPECT_NE(chosen.port, 0);
  // Port and socket are separate fields, so they are checked to agree.
  EXPECT_EQ(bound_port(chosen.listener.get()), chosen.port);
  EXPECT_TRUE(is_listening(chosen.listener.get()));
  // 0.0.0.0 at the same port overlaps 127.0.0.1: refused while it listens.
  EXPECT_FALSE(someone_else_can_bind(chosen.port));
  chosen.listener.reset();
  // The same bind now succeeds, so the listener was what stood in its way.
  EXPECT_TRUE(someone_else_can_bind(chosen.port));
}

TEST(PickListeningPort, OpensThePortTheEnvironmentNamesAndPassesATakenOneOnWithoutASocket) {
  ListeningPort first = pick_listening_port(env_of({}));
  ASSERT_TRUE(first.listener);
  first.listener.reset();
  ListeningPort named = pick_listening_port(env_of({{"KESTA_PORT", std::to_string(first.port)}}));
  EXPECT_EQ(named.port, first.port);
  // Must stay open to the end of the test: it is what makes the port taken for the next pick.
  ASSERT_TRUE(named.listener);

  // Held already: the backend is told the same port, and fails on it itself.
  ListeningPort taken = pick_listening_port(env_of({{"DESKTOP_PORT", std::to_string(first.port)}}));
  EXPECT_EQ(taken.port, first.port);
  EXPECT_FALSE(taken.listener);
}

TEST(UnacceptedConnections, CountsTheQueueUntilAccepted) {
  auto listener = listen_on_loopback(0);
  ASSERT_TRUE(listener) << listener.error().message;
  const uint16_t port = bound_port(listener->get()).value_or(0);
  EXPECT_EQ(unaccepted_connections(listener->get()), 0u);
  auto queued = queue_own_connection(listener->get(), port);
  ASSERT_TRUE(queued) << queued.error().message;
  // The connection comes from this process itself and is established by the kernel without an
  // accept; the accept below takes it off the queue, and the count drops from 1 back to 0.
  EXPECT_EQ(unaccepted_connections(listener->get()), 1u);
  UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(unaccepted_connections(listener->get()), 0u);
  // A socket that does not listen has no queue to tell.
  EXPECT_EQ(unaccepted_connections(accepted.get()), std::nullopt);
}

TEST(BackendTakesListeningSocket, OnlyAFileBesideTheBackendDeclaresIt) {
  const auto folder = std::filesystem::temp_directory_path() / ("kesta-marker-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The marker's name is the backend's own file name with .listen-fds added, in the same folder.
  const auto backend = folder / "desktop";
  std::ofstream(backend) << "#!/bin/sh\n";
  EXPECT_FALSE(backend_takes_listening_socket(backend));
  // A folder of that name declares nothing.
  std::filesystem::create_directory(folder / "desktop.listen-fds");
  EXPECT_FALSE(backend_takes_listening_socket(backend));
  // The folder has to go first, because a file cannot be created under a name that a directory
  // holds.
  std::filesystem::remove(folder / "desktop.listen-fds");
  // An empty file is enough: its presence counts, not its content.
  std::ofstream{folder / "desktop.listen-fds"}.close();
  EXPECT_TRUE(backend_takes_listening_socket(backend));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kesta::sidecar
