/*
 * Exercises real kernel sockets behind the choice of a port, the count of connections waiting on a
 * listener, and the marker file by which a backend says it takes a socket. The environment comes
 * from a map through env_of, so the process's own variables play no part. Two helpers look from
 * outside: one asks the kernel whether a descriptor listens, the other tries to bind the same
 * port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "sidecar/listening_socket.h"
#include "sidecar/port.h"

namespace kesta::sidecar {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
  // The map is captured by value, so the lookup stays valid after env_of has returned; a name not
  // in the map counts as unset.
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

bool is_listening(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  // A failed getsockopt counts as not listening.
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on == 1;
}

// Binding the port again, as any other process would try to.
bool someone_else_can_bind(uint16_t port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
  // With SO_REUSEADDR, Linux ignores leftovers in TIME_WAIT but still refuses a port that another
  // socket listens on, so a failed bind points to a live listener.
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
  EXPECT_EQ(bound_port(chosen.listener.get()), chosen.port);
  EXPECT_TRUE(is_listening(chosen.listener.get()));
  // 0.0.0.0 at the same port overlaps 127.0.0.1: refused while it listens.
  EXPECT_FALSE(someone_else_can_bind(chosen.port));
  chosen.listener.reset();
  // Shows that the listener alone caused the refusal above.
  EXPECT_TRUE(someone_else_can_bind(chosen.port));
}

TEST(PickListeningPort, OpensThePortTheEnvironmentNamesAndPassesATakenOneOnWithoutASocket) {
  ListeningPort first = pick_listening_port(env_of({}));
  ASSERT_TRUE(first.listener);
  // Frees the port but keeps its number, which the two picks below are told to use.
  first.listener.reset();
  ListeningPort named = pick_listening_port(env_of({{"KESTA_PORT", std::to_string(first.port)}}));
  EXPECT_EQ(named.port, first.port);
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
  // The kernel completes the handshake without an accept, so the connection counts as soon as it
  // is queued.
  EXPECT_EQ(unaccepted_connections(listener->get()), 1u);
  UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(unaccepted_connections(listener->get()), 0u);
  // A socket that does not listen has no queue to tell.
  EXPECT_EQ(unaccepted_connections(accepted.get()), std::nullopt);
}

TEST(BackendTakesListeningSocket, OnlyAFileBesideTheBackendDeclaresIt) {
  // The process ID keeps test processes running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("kesta-marker-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto backend = folder / "desktop";
  std::ofstream(backend) << "#!/bin/sh\n";
  EXPECT_FALSE(backend_takes_listening_socket(backend));
  // A folder of that name declares nothing.
  std::filesystem::create_directory(folder / "desktop.listen-fds");
  EXPECT_FALSE(backend_takes_listening_socket(backend));
  std::filesystem::remove(folder / "desktop.listen-fds");
  std::ofstream(folder / "desktop.listen-fds");
  EXPECT_TRUE(backend_takes_listening_socket(backend));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kesta::sidecar
