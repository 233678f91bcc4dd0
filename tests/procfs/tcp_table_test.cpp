/*
 * Checks the parsers behind the socket and process readers on fixed text, without asking the
 * kernel. Lines in the layout of /proc/net/tcp and tcp6 are put together by a helper, paired with
 * the values they should give, and run through one parameterised test. That test also passes each
 * parsed table to loopback_listeners, so reading and choosing listeners are checked together. The
 * other tests cover malformed tables, tables of several lines or none, the parent in a process's
 * stat line, links to sockets, and the walk from a process to its descendants.
 */
#include <bit>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "procfs/process_sockets.h"
#include "procfs/tcp_table.h"

namespace kesta::procfs {
namespace {

// The parser expects this line first: a table that starts straight with a socket is among the
// refused cases below.
constexpr std::string_view TCP_HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr std::string_view TCP6_HEADER =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// A socket line as the kernel writes it, with its columns given.
std::string line(std::string_view local, std::string_view remote, std::string_view state,
                 std::string_view uid, std::string_view inode) {
  // Only five columns vary and the others are fixed filler. The slot prefix is six characters
  // long, which the case of a slot without its colon relies on when it cuts the prefix off.
  return "   3: " + std::string(local) + " " + std::string(remote) + " " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000 " + std::string(uid) + "        0 " + std::string(inode) +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// A listener has no peer, which the table shows as a zero address and port of the family's width.
constexpr std::string_view NO_PEER4 = "00000000:0000";
constexpr std::string_view NO_PEER6 = "00000000000000000000000000000000:0000";

struct Expected {
  // Holds 4 bytes for IPv4 and 16 for IPv6; its length decides how much of the parsed address is
  // compared.
  std::vector<uint8_t> address;
  uint16_t port;
  uint8_t state;
  uint32_t uid;
  uint64_t inode;
  // Whether it is a listener at port 4000 that a connection to 127.0.0.1,
  // and one to "localhost" (127.0.0.1 or ::1), reaches.
  bool reached_from_ipv4;
  bool reached_from_localhost;
};

// The name also becomes part of the test's name, so it must stay distinct once its punctuation is
// replaced.
struct LineCase {
  const char* name;
  IpVersion version;
  std::string text;
  Expected expected;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of dumping the
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::vector<LineCase> line_cases() {
  using V = IpVersion;
  // Addresses are 32-bit words printed by a little-endian machine, so their bytes read backwards:
  // 0100007F is 7F 00 00 01, or 127.0.0.1. An IPv6 address is four such words, each reversed on
  // its own, so 000080FE begins fe80. Ports are plain hexadecimal: 0FA0 is 4000. State 0A is a
  // listener, 01 an established connection and 06 time-wait; the last two are never counted as
  // reached, even on a loopback address.
  return {
      {"ipv4 loopback listener",
       V::v4,
       line("0100007F:0FA0", NO_PEER4, "0A", "1000", "51234"),
       {{127, 0, 0, 1}, 4000, 0x0A, 1000, 51234, true, true}},
      {"ipv4 wildcard listener",
       V::v4,
       line("00000000:0FA0", NO_PEER4, "0A", "0", "7"),
       {{0, 0, 0, 0}, 4000, 0x0A, 0, 7, true, true}},
      {"ipv4 other loopback address",
       V::v4,
       line("0200007F:0FA0", NO_PEER4, "0A", "1000", "8"),
       {{127, 0, 0, 2}, 4000, 0x0A, 1000, 8, false, false}},
      {"ipv4 lan address",
       V::v4,
       line("0501A8C0:0FA0", NO_PEER4, "0A", "1000", "9"),
       {{192, 168, 1, 5}, 4000, 0x0A, 1000, 9, false, false}},
      {"ipv4 established connection",
       V::v4,
       line("0100007F:0FA0", "0100007F:C350", "01", "1000", "10"),
       {{127, 0, 0, 1}, 4000, 0x01, 1000, 10, false, false}},
      {"ipv4 time-wait has no inode",
       V::v4,
       line("0100007F:0FA0", "0100007F:C350", "06", "0", "0"),
       {{127, 0, 0, 1}, 4000, 0x06, 0, 0, false, false}},
      {"ipv4 other port",
       V::v4,
       line("0100007F:0FA1", NO_PEER4, "0A", "1000", "11"),
       {{127, 0, 0, 1}, 4001, 0x0A, 1000, 11, false, false}},
      {"ipv4 lower-case hex, high port",
       V::v4,
       line("0100007f:ffff", NO_PEER4, "0a", "4294967294", "12"),
       {{127, 0, 0, 1}, 65535, 0x0A, 4294967294u, 12, false, false}},
      {"ipv6 loopback listener",
       V::v6,
       line("00000000000000000000000001000000:0FA0", NO_PEER6, "0A", "1", "13"),
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4000, 0x0A, 1, 13, false, true}},
      {"ipv6 wildcard listener",
       V::v6,
       line("00000000000000000000000000000000:0FA0", NO_PEER6, "0A", "1", "14"),
       {std::vector<uint8_t>(16, 0), 4000, 0x0A, 1, 14, true, true}},
      {"ipv4-mapped loopback",
       V::v6,
       line("0000000000000000FFFF00000100007F:0FA0", NO_PEER6, "0A", "1", "15"),
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, 4000, 0x0A, 1, 15, true, true}},
      {"ipv4-mapped wildcard",
       V::v6,
       line("0000000000000000FFFF000000000000:0FA0", NO_PEER6, "0A", "1", "16"),
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}, 4000, 0x0A, 1, 16, true, true}},
      {"ipv4-mapped lan address",
       V::v6,
       line("0000000000000000FFFF00000100000A:0FA0", NO_PEER6, "0A", "1", "17"),
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, 4000, 0x0A, 1, 17, false, false}},
      {"ipv6 link-local address",
       V::v6,
       line("000080FE000000000000000001000000:0FA0", NO_PEER6, "0A", "1", "18"),
       {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4000, 0x0A, 1, 18, false, false}},
      {"ipv6 loopback, connected",
       V::v6,
       line("00000000000000000000000001000000:0FA0", "00000000000000000000000001000000:D431", "01", "1",
            "19"),
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4000, 0x01, 1, 19, false, false}},
  };
}

class TcpTableLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TcpTableLines, ReadsEveryColumnAndWhatTheLoopbackReaches) {
  // The addresses below are written as an x86 kernel writes them.
  if constexpr (std::endian::native != std::endian::little)
    GTEST_SKIP() << "the lines are a little-endian kernel's";
  const LineCase& c = GetParam();
  // The header has to suit the version, because each case holds only its socket line.
  const std::string text = std::string(c.version == IpVersion::v4 ? TCP_HEADER : TCP6_HEADER) + c.text;
  auto parsed = parse_tcp_table(text, c.version);
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 1u);
  const TcpSocket& socket = parsed->front();
  const Expected& e = c.expected;
  EXPECT_EQ(socket.version, c.version);
  // Compares just the bytes the family uses: for IPv4 that is the first four.
  EXPECT_EQ(std::vector<uint8_t>(socket.address.begin(), socket.address.begin() + e.address.size()),
            e.address);
  EXPECT_EQ(socket.port, e.port);
  EXPECT_EQ(socket.state, e.state);
  EXPECT_EQ(socket.uid, e.uid);
  EXPECT_EQ(socket.inode, e.inode);
  // Always asks for port 4000, not the case's own port, so the listeners on 4001 and 65535 must
  // give a count of 0.
  EXPECT_EQ(loopback_listeners(*parsed, 4000, LoopbackTarget::ipv4).size(), e.reached_from_ipv4 ? 1u : 0u);
  EXPECT_EQ(loopback_listeners(*parsed, 4000, LoopbackTarget::ipv4_and_ipv6).size(),
            e.reached_from_localhost ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpTableLines, ::testing::ValuesIn(line_cases()),
                         [](const ::testing::TestParamInfo<LineCase>& param_info) {
                           std::string name = param_info.param.name;
                           // Test names may hold only letters, digits and underscores, so "ipv4
                           // lan address" becomes ipv4_lan_address.
                           for (char& c : name) {
                             // The cast is needed because isalnum is undefined for a negative
                             // char.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A table with a line that cannot be read is refused whole: the line could
// be the one listener that matters.
TEST(TcpTable, RefusesTheWholeTableForOneUnreadableLine) {
  struct Case {
    const char* why;
    IpVersion version;
    std::string text;
  };
  // A line that parses under a header. Most cases below spoil a single column of it, so a refusal
  // can be put down to that column.
  const std::string good = line("0100007F:0FA0", NO_PEER4, "0A", "0", "5");
  // The numeric limits are missed by exactly one: 4294967296 is 2 to the power 32 and
  // 18446744073709551616 is 2 to the power 64. In the case with too few columns a good line comes
  // first, so a parser that kept what it had read so far would fail the test.
  const std::vector<Case> cases = {
      {"no header", IpVersion::v4, good},
      {"nothing at all", IpVersion::v4, ""},
      {"too few columns", IpVersion::v4,
       std::string(TCP_HEADER) + good + "   4: 0100007F:0FA0 00000000:0000 0A\n"},
      {"an address that is not hex", IpVersion::v4,
       std::string(TCP_HEADER) + line("0100007G:0FA0", NO_PEER4, "0A", "0", "5")},
      {"an IPv6 address in the IPv4 table", IpVersion::v4,
       std::string(TCP_HEADER) + line("00000000000000000000000001000000:0FA0", NO_PEER4, "0A", "0", "5")},
      {"an IPv4 address in the IPv6 table", IpVersion::v6,
       std::string(TCP6_HEADER) + line("0100007F:0FA0", NO_PEER6, "0A", "0", "5")},
      {"a port of five digits", IpVersion::v4,
       std::string(TCP_HEADER) + line("0100007F:10FA0", NO_PEER4, "0A", "0", "5")},
      {"no port", IpVersion::v4, std::string(TCP_HEADER) + line("0100007F", NO_PEER4, "0A", "0", "5")},
      {"a bad peer", IpVersion::v4, std::string(TCP_HEADER) + line("0100007F:0FA0", "x", "0A", "0", "5")},
      {"a state of three digits", IpVersion::v4,
       std::string(TCP_HEADER) + line("0100007F:0FA0", NO_PEER4, "00A", "0", "5")},
      {"a negative uid", IpVersion::v4,
       std::string(TCP_HEADER) + line("0100007F:0FA0", NO_PEER4, "0A", "-1", "5")},
      {"a uid beyond 32 bits", IpVersion::v4,
       std::string(TCP_HEADER) + line("0100007F:0FA0", NO_PEER4, "0A", "4294967296", "5")},
      {"an inode beyond 64 bits", IpVersion::v4,
       std::string(TCP_HEADER) + line("0100007F:0FA0", NO_PEER4, "0A", "0", "18446744073709551616")},
      {"a slot without its colon", IpVersion::v4, std::string(TCP_HEADER) + "   3 " + good.substr(6)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_tcp_table(c.text, c.version);
    EXPECT_FALSE(parsed) << c.why;
  }
}

TEST(TcpTable, ReadsEveryLineOfATable) {
  // line() already ends with a newline, so the extra one makes an empty line, which must neither
  // count as a socket nor spoil the table.
  const std::string text = std::string(TCP_HEADER) + line("0100007F:0FA0", NO_PEER4, "0A", "0", "5") + "\n" +
                           line("00000000:1F90", NO_PEER4, "0A", "33", "6");
  auto parsed = parse_tcp_table(text, IpVersion::v4);
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 2u);
  // 1F90 in hexadecimal is 8080.
  EXPECT_EQ((*parsed)[1].port, 8080);
  EXPECT_EQ((*parsed)[1].uid, 33u);
  // A header alone is a valid table without sockets, unlike the empty text refused above.
  auto empty = parse_tcp_table(TCP6_HEADER, IpVersion::v6);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ProcessStat, ParentIsReadAfterTheCommandName) {
  struct Case {
    std::string_view stat;
    std::optional<int> parent;
  };
  // The command name may itself hold spaces and parentheses, so the fields start after the last
  // closing one: in "77 (a) b) (c) R 1" that leaves state R and parent 1. Parent 0 is a valid
  // answer. A missing parent, a negative one and a name without parentheses give none.
  const Case cases[] = {
      {"4242 (beam.smp) S 4200 4242 4200 0 -1 4194560 1 0", 4200},
      {"77 (a) b) (c) R 1 77 77 0", 1},
      {"77 (with space ) x) Z 0 0", 0},
      {"77 (name) S", std::nullopt},
      {"77 (name) S -3 0", std::nullopt},
      {"77 name S 1 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_in_stat(c.stat), c.parent) << c.stat;
}

TEST(ProcessSockets, SocketLinksAreTheOnlyLinksRead) {
  EXPECT_EQ(socket_inode_in_link("socket:[51234]"), 51234u);
  // The whole link has to match: another prefix, no digits, a stray letter or a missing bracket
  // each give no inode, not a partial number.
  for (std::string_view other :
       {"pipe:[51234]", "/dev/null", "socket:[]", "socket:[12a]", "socket:[1", "anon_inode:[eventfd]"}) {
    EXPECT_EQ(socket_inode_in_link(other), std::nullopt) << other;
  }
}

TEST(ProcessTree, HoldsTheRootAndEveryProcessBelowIt) {
  // Each pair is a process and its parent. 700 hangs below 300, which hangs below 200, so the walk
  // must go several levels down. 600 names itself as its parent and belongs to neither tree
  // checked here.
  const ProcessParent parents[] = {{1, 0},   {100, 1},   {200, 100}, {201, 100}, {300, 200},
                                   {400, 1}, {500, 400}, {600, 600}, {700, 300}};
  // The root comes first and no process comes before its parent.
  EXPECT_EQ(process_tree(100, parents), (std::vector<int>{100, 200, 201, 300, 700}));
  EXPECT_EQ(process_tree(400, parents), (std::vector<int>{400, 500}));
  // A process whose parent has gone is no longer below it.
  EXPECT_EQ(process_tree(999, parents), (std::vector<int>{999}));
}

}  // namespace
}  // namespace kesta::procfs
