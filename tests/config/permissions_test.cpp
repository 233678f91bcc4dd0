#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"
#include "config/shell_config.h"
#include "pages/builtin_pages.h"

namespace kesta::config {
namespace {

// The failure page as a shell installed in /opt/kesta shows it.
const std::string FAILURE_PAGE = pages::failure_page_url("/opt/kesta/desktop");

constexpr std::string_view FRONT_END_PAGE = "http://localhost:4000/settings?tab=1#top";
constexpr std::string_view BACKEND_PAGE = "http://127.0.0.1:51234/dashboard";

// Operations that no page may ever use, whatever its origin or window.
constexpr std::string_view NEVER_GRANTED[] = {
    "log:write",
    "process:spawn",
    "process:kill",
    "process:write",
    "window:destroy",
    "window:set_decorations",
    "window:set_position",
    "window:set_min_size",
    "app:hide",
    "app:show",
    "app:set_theme",
    "app:set_dock_visibility",
    "opener:open_url",
    "opener:open_path",
    "Window:start_dragging",
    "window:start_dragging ",
    "start_dragging",
    "",
};

std::vector<std::string_view> all_local_operations() {
  std::vector<std::string_view> operations;
  for (auto list : LOCAL_OPERATION_LISTS) operations.insert(operations.end(), list.begin(), list.end());
  return operations;
}

bool is_backend_operation(std::string_view operation) {
  return std::find(std::begin(BACKEND_PAGE_OPERATIONS), std::end(BACKEND_PAGE_OPERATIONS), operation) !=
         std::end(BACKEND_PAGE_OPERATIONS);
}

class PermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = make_shell_config();
    ASSERT_TRUE(config) << config.error().message;
    m_config = std::move(*config);
    m_table.emplace(build_permission_table(m_config));
  }

  // The front end's server is the user's own unless a test says otherwise.
  AccessDecision check(std::string_view operation, std::string_view label, std::string_view url,
                       std::optional<std::string_view> program = std::nullopt,
                       std::span<const std::string> arguments = {}) {
    return check_access(*m_table, m_config, AccessRequest{operation, label, url, program, arguments, [this] {
                                                            ++m_front_end_questions;
                                                            return m_front_end_is_users_own;
                                                          }});
  }

  ShellConfig m_config;
  std::optional<PermissionTable> m_table;
  bool m_front_end_is_users_own = true;
  int m_front_end_questions = 0;
};

// --- Where a page comes from -------------------------------------------------

struct OriginCase {
  std::string_view url;
  ContentOrigin expected;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class ClassifyPage : public PermissionsTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(ClassifyPage, DecidesLocalOrRemote) {
  EXPECT_EQ(classify_page(GetParam().url, m_config), GetParam().expected) << GetParam().url;
}

constexpr auto LOCAL = ContentOrigin::local;
constexpr auto REMOTE = ContentOrigin::remote;

INSTANTIATE_TEST_SUITE_P(
    Addresses, ClassifyPage,
    ::testing::Values(
        // Under the front-end address, at any path.
        OriginCase{"http://localhost:4000/", LOCAL}, OriginCase{"http://localhost:4000", LOCAL},
        OriginCase{"http://localhost:4000/a/b?c=d#e", LOCAL}, OriginCase{"HTTP://LocalHost:4000/", LOCAL},
        // The shell's own content scheme, and only that scheme.
        OriginCase{"kesta://localhost/index.html", LOCAL}, OriginCase{"KESTA:anything", LOCAL},
        OriginCase{"kesta-ipc://localhost/", REMOTE}, OriginCase{"kesta/x", REMOTE},
        // The backend's pages, even at the front end's port.
        OriginCase{"http://127.0.0.1:4000/", REMOTE}, OriginCase{"http://127.0.0.1:51234/", REMOTE},
        OriginCase{"http://[::1]:4000/", REMOTE},
        // Not quite the front end.
        OriginCase{"http://localhost:4001/", REMOTE}, OriginCase{"http://localhost/", REMOTE},
        OriginCase{"http://localhost:80/", REMOTE}, OriginCase{"https://localhost:4000/", REMOTE},
        OriginCase{"ws://localhost:4000/", REMOTE}, OriginCase{"http://localhost.:4000/", REMOTE},
        OriginCase{"http://localhost.evil.com:4000/", REMOTE},
        OriginCase{"http://localhost:4000.evil.com/", REMOTE},
        OriginCase{"http://evil.com/?http://localhost:4000/", REMOTE},
        OriginCase{"http://evil.com#http://localhost:4000/", REMOTE},
        // Credentials in the address are refused, wherever they point.
        OriginCase{"http://user@localhost:4000/", REMOTE},
        OriginCase{"http://localhost:4000@evil.com/", REMOTE},
        // Addresses a browser would read differently from their text.
        OriginCase{"http://localhost\n.evil.com:4000/", REMOTE},
        OriginCase{"http://localhost\t:4000/", REMOTE}, OriginCase{" http://localhost:4000/", REMOTE},
        OriginCase{"http://evil.com\\@localhost:4000/", REMOTE},
        OriginCase{"http://local%68ost:4000/", REMOTE}, OriginCase{"http:localhost:4000/", REMOTE},
        OriginCase{"http:///localhost:4000/", REMOTE}, OriginCase{"http://localhost:/", REMOTE},
        OriginCase{"http://localhost:99999/", REMOTE},
        // Pages without a server, and nothing at all.
        OriginCase{"about:blank", REMOTE}, OriginCase{"data:text/html,<p>hi</p>", REMOTE},
        OriginCase{pages::LOADING_PAGE_URL, REMOTE}, OriginCase{std::string_view(FAILURE_PAGE), REMOTE},
        OriginCase{"", REMOTE}, OriginCase{"not an address", REMOTE}));

TEST(ClassifyPageFrontEnd, FollowsTheConfiguredAddress) {
  ShellConfig config;
  config.front_end_address = "http://localhost:5173/app/";
  EXPECT_EQ(classify_page("http://localhost:5173/app/", config), LOCAL);
  EXPECT_EQ(classify_page("http://localhost:5173/app/view?x=1", config), LOCAL);
  EXPECT_EQ(classify_page("http://localhost:5173/other", config), REMOTE);
  EXPECT_EQ(classify_page("http://localhost:5173/application", config), REMOTE);
  EXPECT_EQ(classify_page("http://localhost:5173/", config), REMOTE);
  EXPECT_EQ(classify_page("http://localhost:4000/app/", config), REMOTE);
  // Dot segments are refused rather than resolved under a base path.
  EXPECT_EQ(classify_page("http://localhost:5173/app/../admin", config), REMOTE);
  EXPECT_EQ(classify_page("http://localhost:5173/app/%2e%2e/admin", config), REMOTE);

  config.front_end_address = "http://localhost:5173/app";
  EXPECT_EQ(classify_page("http://localhost:5173/app", config), LOCAL);
  EXPECT_EQ(classify_page("http://localhost:5173/app/x", config), LOCAL);
  EXPECT_EQ(classify_page("http://localhost:5173/apple", config), REMOTE);

  // A front-end address that cannot be read covers nothing; the content
  // scheme stays local.
  config.front_end_address = "";
  EXPECT_EQ(classify_page("http://localhost:4000/", config), REMOTE);
  EXPECT_EQ(classify_page("kesta://localhost/", config), LOCAL);
}

// --- Patterns ----------------------------------------------------------------

// A pattern, a text, and whether the one matches the other: for address
// patterns and for window globs alike.
struct MatchCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " against \"" << c.text << '"'; }

class UrlPattern : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UrlPattern, Matches) {
  EXPECT_EQ(url_matches_pattern(GetParam().text, GetParam().pattern), GetParam().matches)
      << GetParam().pattern << " against " << GetParam().text;
}

constexpr std::string_view BACKEND = BACKEND_URL_PATTERN;

INSTANTIATE_TEST_SUITE_P(
    BackendPattern, UrlPattern,
    ::testing::Values(
        MatchCase{BACKEND, "http://127.0.0.1:4000/", true}, MatchCase{BACKEND, "http://127.0.0.1:1/", true},
        MatchCase{BACKEND, "http://127.0.0.1:65535/deep/path?q=1&r=2#frag", true},
        MatchCase{BACKEND, "http://127.0.0.1/", true}, MatchCase{BACKEND, "http://127.0.0.1:5", true},
        MatchCase{BACKEND, "HTTP://127.0.0.1:5/", true}, MatchCase{BACKEND, "https://127.0.0.1:4000/", false},
        MatchCase{BACKEND, "ws://127.0.0.1:4000/", false},
        MatchCase{BACKEND, "http://localhost:4001/", false},
        MatchCase{BACKEND, "http://localhost:4000/", false},
        MatchCase{BACKEND, "http://127.0.0.1.evil.com/", false},
        MatchCase{BACKEND, "http://127.0.0.1:4000.evil.com/", false},
        MatchCase{BACKEND, "http://127.0.0.1@evil.com/", false},
        MatchCase{BACKEND, "http://127.0.0.1:4000@evil.com/", false},
        // Userinfo is refused even when the host itself is right.
        MatchCase{BACKEND, "http://user@127.0.0.1:4000/", false},
        MatchCase{BACKEND, "http://user:pw@127.0.0.1:4000/", false},
        MatchCase{BACKEND, "http://evil.com/?http://127.0.0.1:1/", false},
        MatchCase{BACKEND, "http://evil.com/#http://127.0.0.1:1/", false},
        MatchCase{BACKEND, "http://evil.com?@127.0.0.1:1/", false},
        MatchCase{BACKEND, "http://evil.com\\@127.0.0.1:1/", false},
        MatchCase{BACKEND, "http://127.0.0.1\t.evil.com/", false},
        MatchCase{BACKEND, "http://127.0.0.1%2eevil.com/", false},
        MatchCase{BACKEND, "http://127.0.0.1:99999/", false}, MatchCase{BACKEND, "http://127.0.0.1:/", false},
        MatchCase{BACKEND, "http://127.0.0.1:-1/", false}, MatchCase{BACKEND, "http://127.0.0.1:*/", false},
        // Other spellings of the loopback are not the pattern's host.
        MatchCase{BACKEND, "http://127.1/", false}, MatchCase{BACKEND, "http://2130706433/", false},
        MatchCase{BACKEND, "http://127.0.0.2:4000/", false}, MatchCase{BACKEND, "http://[::1]:4000/", false},
        MatchCase{BACKEND, "http:127.0.0.1:5/", false}, MatchCase{BACKEND, "http:///127.0.0.1:5/", false},
        MatchCase{BACKEND, "data:text/html,http://127.0.0.1:5/", false}, MatchCase{BACKEND, "", false}));

INSTANTIATE_TEST_SUITE_P(OtherPatterns, UrlPattern,
                         ::testing::Values(
                             // A pattern without a port wants an address without one.
                             MatchCase{"http://127.0.0.1", "http://127.0.0.1/x", true},
                             MatchCase{"http://127.0.0.1", "http://127.0.0.1:80/", false},
                             MatchCase{"http://127.0.0.1:4000", "http://127.0.0.1:4000/x", true},
                             MatchCase{"http://127.0.0.1:4000", "http://127.0.0.1:4001/", false},
                             // Paths, queries and fragments other than the empty ones are globs.
                             MatchCase{"http://127.0.0.1:*/app/*", "http://127.0.0.1:9/app/page", true},
                             MatchCase{"http://127.0.0.1:*/app/*", "http://127.0.0.1:9/other/app/", false},
                             MatchCase{"http://127.0.0.1:*/?mode=*", "http://127.0.0.1:9/?mode=dark", true},
                             MatchCase{"http://127.0.0.1:*/?mode=*", "http://127.0.0.1:9/?theme=dark", false},
                             MatchCase{"http://127.0.0.1:*/#top", "http://127.0.0.1:9/#top", true},
                             MatchCase{"http://127.0.0.1:*/#top", "http://127.0.0.1:9/#bottom", false},
                             // Patterns that cannot be read match nothing.
                             MatchCase{"http://*:*", "http://evil.com:1/", false},
                             MatchCase{"http://user@127.0.0.1:*", "http://user@127.0.0.1:1/", false},
                             MatchCase{"127.0.0.1:*", "http://127.0.0.1:1/", false},
                             MatchCase{"", "http://127.0.0.1:1/", false}));

class WindowGlob : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WindowGlob, Matches) {
  EXPECT_EQ(glob_matches(GetParam().pattern, GetParam().text), GetParam().matches)
      << GetParam().pattern << " against " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Labels, WindowGlob,
                         ::testing::Values(MatchCase{"*", "", true}, MatchCase{"*", "main", true},
                                           MatchCase{"main", "main", true}, MatchCase{"main", "Main", false},
                                           MatchCase{"main", "main2", false}, MatchCase{"main", "mai", false},
                                           MatchCase{"main", "", false}, MatchCase{"", "", true},
                                           MatchCase{"", "x", false}, MatchCase{"m?in", "main", true},
                                           MatchCase{"m?in", "min", false}, MatchCase{"m?in", "maain", false},
                                           MatchCase{"*-panel", "left-panel", true},
                                           MatchCase{"*-panel", "left-panel-2", false},
                                           MatchCase{"a*b*c", "aXbYc", true},
                                           MatchCase{"a*b*c", "aXbY", false}, MatchCase{"*a", "baaa", true},
                                           MatchCase{"a*a*a", "aaa", true}, MatchCase{"a*a*a", "aa", false},
                                           MatchCase{"**?", "x", true}, MatchCase{"**?", "", false}));

// --- The table ---------------------------------------------------------------

TEST_F(PermissionsTest, TableHoldsExactlyTheGrantedOperations) {
  auto expected = all_local_operations();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(m_table->operations(), expected);

  for (std::string_view operation : NEVER_GRANTED) {
    EXPECT_TRUE(m_table->lookup(operation).empty()) << operation;
  }

  // The backend's five operations carry one extra local entry and one remote
  // entry, both for the window "main" only.
  for (std::string_view operation : BACKEND_PAGE_OPERATIONS) {
    const auto entries = m_table->lookup(operation);
    ASSERT_EQ(entries.size(), 3u) << operation;
    const auto remote = std::find_if(entries.begin(), entries.end(),
                                     [](const WebGrant& e) { return e.origin == ContentOrigin::remote; });
    ASSERT_NE(remote, entries.end()) << operation;
    EXPECT_EQ(remote->window_patterns, std::vector<std::string>{"main"});
    EXPECT_EQ(remote->url_pattern, "http://127.0.0.1:*");
  }
}

TEST_F(PermissionsTest, NeverGrantedOperationsAreRefusedEverywhere) {
  for (std::string_view url : {FRONT_END_PAGE, std::string_view{"kesta://localhost/"}, BACKEND_PAGE,
                               std::string_view{"http://evil.com/"}}) {
    for (std::string_view operation : NEVER_GRANTED) {
      EXPECT_FALSE(check(operation, "main", url).allowed) << operation << " from " << url;
    }
  }
}

// --- Local content -----------------------------------------------------------

TEST_F(PermissionsTest, LocalContentGetsEveryLocalOperationInAnyWindow) {
  for (std::string_view url : {FRONT_END_PAGE, std::string_view{"http://localhost:4000/"},
                               std::string_view{"kesta://localhost/index.html"}}) {
    for (std::string_view label : {"main", "settings", "main2", ""}) {
      for (std::string_view operation : all_local_operations()) {
        const std::optional<std::string_view> program =
            operation == RUN_PROGRAM_OPERATION ? std::optional<std::string_view>("desktop") : std::nullopt;
        const auto decision = check(operation, label, url, program);
        EXPECT_TRUE(decision.allowed) << operation << " in '" << label << "' from " << url;
        if (operation != RUN_PROGRAM_OPERATION) {
          EXPECT_TRUE(decision.scope.empty()) << operation;
        }
      }
    }
  }
}

TEST_F(PermissionsTest, ProgramIsIgnoredOutsideTheRunOperation) {
  const auto decision = check("window:set_title", "main", FRONT_END_PAGE, "/bin/sh");
  EXPECT_TRUE(decision.allowed);
  EXPECT_TRUE(decision.scope.empty());
}

// A page under the front-end address whose server is not the user's own gets
// what any other remote page gets: nothing. The question is asked only of
// such pages, and only when the table has something to give.
TEST_F(PermissionsTest, AFrontEndPageWithoutTheUsersOwnServerIsRemoteContent) {
  m_front_end_is_users_own = false;
  for (std::string_view label : {"main", "settings"}) {
    for (std::string_view operation : all_local_operations()) {
      const std::optional<std::string_view> program =
          operation == RUN_PROGRAM_OPERATION ? std::optional<std::string_view>("desktop") : std::nullopt;
      m_front_end_questions = 0;
      EXPECT_FALSE(check(operation, label, FRONT_END_PAGE, program).allowed) << operation << " in " << label;
      EXPECT_EQ(m_front_end_questions, 1) << operation;
      EXPECT_EQ(check(operation, label, "http://localhost:4001/", program).allowed, false) << operation;
      // The shell's own scheme has no server to doubt.
      EXPECT_TRUE(check(operation, label, "kesta://localhost/index.html", program).allowed) << operation;
    }
  }
  EXPECT_TRUE(check("window:start_dragging", "main", BACKEND_PAGE).allowed);
  EXPECT_FALSE(check("log:write", "main", FRONT_END_PAGE).allowed);
  EXPECT_EQ(m_front_end_questions, 1);

  // No one to ask is no for an answer.
  EXPECT_FALSE(
      check_access(*m_table, m_config, AccessRequest{"app:version", "main", FRONT_END_PAGE}).allowed);
  EXPECT_TRUE(
      check_access(*m_table, m_config, AccessRequest{"app:version", "main", "kesta://localhost/"}).allowed);
}

TEST(FrontEndPort, IsTheWrittenPortOrTheSchemesDefault) {
  const std::pair<std::string_view, std::optional<uint16_t>> cases[] = {
      {"http://localhost:4000/", 4000},
      {"http://localhost:04000/app/", 4000},
      {"http://localhost/", 80},
      {"https://localhost/", 443},
      {"kesta://localhost/", std::nullopt},
      {"", std::nullopt},
      {"http://localhost:99999/", std::nullopt},
  };
  for (const auto& [address, port] : cases) {
    ShellConfig config;
    config.front_end_address = std::string(address);
    EXPECT_EQ(front_end_port(config), port) << address;
  }
}

// --- Remote content ----------------------------------------------------------

TEST_F(PermissionsTest, BackendPagesInMainGetOnlyTheTitleBarOperations) {
  for (std::string_view url : {BACKEND_PAGE, std::string_view{"http://127.0.0.1:4000/"},
                               std::string_view{"http://127.0.0.1:1/?q#f"}}) {
    for (std::string_view operation : BACKEND_PAGE_OPERATIONS) {
      EXPECT_TRUE(check(operation, "main", url).allowed) << operation << " from " << url;
    }
    for (std::string_view operation : all_local_operations()) {
      if (is_backend_operation(operation)) continue;
      EXPECT_FALSE(check(operation, "main", url, "desktop").allowed) << operation << " from " << url;
    }
  }
}

TEST_F(PermissionsTest, BackendPagesInOtherWindowsGetNothing) {
  for (std::string_view label : {"other", "Main", "main2", "xmain", ""}) {
    for (std::string_view operation : all_local_operations()) {
      EXPECT_FALSE(check(operation, label, BACKEND_PAGE, "desktop").allowed) << operation << " in " << label;
    }
  }
}

TEST_F(PermissionsTest, OtherRemotePagesGetNothing) {
  for (std::string_view url :
       {"http://localhost:4001/", "https://127.0.0.1:4000/", "http://evil.com/", "http://127.0.0.1@evil.com/",
        "http://user@127.0.0.1:4000/", "http://evil.com/?http://127.0.0.1:1/", "about:blank", ""}) {
    for (std::string_view operation : all_local_operations()) {
      EXPECT_FALSE(check(operation, "main", url, "desktop").allowed) << operation << " from " << url;
    }
  }
}

TEST_F(PermissionsTest, BuiltInPagesAreRemoteSoTheirDragAreasStayInert) {
  for (std::string_view url :
       {pages::LOADING_PAGE_URL, std::string_view(FAILURE_PAGE), pages::CRASH_PAGE_URL}) {
    EXPECT_FALSE(check("window:start_dragging", "main", url).allowed);
    EXPECT_FALSE(check("window:internal_toggle_maximize", "main", url).allowed);
  }
}

// WebKit's user-content patterns: the scheme, the host ('*' for any) and a
// path glob; the port plays no part.
bool webkit_pattern_matches(std::string_view pattern, std::string_view url) {
  const size_t pattern_scheme = pattern.find("://");
  const size_t url_scheme = url.find("://");
  if (url_scheme == std::string_view::npos ||
      pattern.substr(0, pattern_scheme) != url.substr(0, url_scheme)) {
    return false;
  }
  std::string_view pattern_rest = pattern.substr(pattern_scheme + 3);
  std::string_view url_rest = url.substr(url_scheme + 3);
  const std::string_view pattern_host = pattern_rest.substr(0, pattern_rest.find('/'));
  std::string_view url_authority = url_rest.substr(0, url_rest.find('/'));
  const std::string_view url_host = url_authority.substr(0, url_authority.find(':'));
  if (pattern_host != "*" && pattern_host != url_host) return false;
  const std::string_view url_path = url_rest.substr(url_authority.size());
  return glob_matches(pattern_rest.substr(pattern_host.size()), url_path.empty() ? "/" : url_path);
}

TEST_F(PermissionsTest, TheScriptInterfaceGoesToEveryPageTheTableGrantsAndNoBuiltInPage) {
  const auto patterns = script_interface_pages(m_config);
  EXPECT_EQ(patterns, (std::vector<std::string>{"http://localhost/*", "http://127.0.0.1/*", "kesta://*/*"}));
  auto covered = [&](std::string_view url) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return webkit_pattern_matches(pattern, url); });
  };
  for (std::string_view url : {FRONT_END_PAGE, BACKEND_PAGE, std::string_view("kesta://localhost/index.html"),
                               std::string_view("http://127.0.0.1:1/")}) {
    EXPECT_TRUE(check("window:start_dragging", "main", url).allowed) << url;
    EXPECT_TRUE(covered(url)) << url;
  }
  for (std::string_view url : {pages::LOADING_PAGE_URL, std::string_view(FAILURE_PAGE), pages::CRASH_PAGE_URL,
                               std::string_view("https://example.com/"), std::string_view("about:blank")}) {
    EXPECT_FALSE(covered(url)) << url;
  }
}

// --- Running a program -------------------------------------------------------

struct RunCase {
  std::string_view url;
  std::string_view label;
  std::optional<std::string_view> program;
  std::vector<std::string> arguments;
  bool allowed;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.program.value_or("<no program>") << " with " << c.arguments.size() << " arguments from " << c.url;
}

class RunProgram : public PermissionsTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunProgram, OnlyThePackagedBackendFromLocalContent) {
  const RunCase& c = GetParam();
  const auto decision = check(RUN_PROGRAM_OPERATION, c.label, c.url, c.program, c.arguments);
  EXPECT_EQ(decision.allowed, c.allowed) << c.program.value_or("<none>") << " from " << c.url;
  if (c.allowed) {
    ASSERT_EQ(decision.scope.size(), 1u);
    EXPECT_EQ(decision.scope[0].program, "desktop");
    EXPECT_TRUE(decision.scope[0].packaged_with_shell);
  } else {
    EXPECT_TRUE(decision.scope.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RunProgram,
    ::testing::Values(RunCase{FRONT_END_PAGE, "main", "desktop", {}, true},
                      RunCase{FRONT_END_PAGE, "settings", "desktop", {}, true},
                      RunCase{"kesta://localhost/", "main", "desktop", {}, true},
                      // No program, another program, or the backend by another name.
                      RunCase{FRONT_END_PAGE, "main", std::nullopt, {}, false},
                      RunCase{FRONT_END_PAGE, "main", "/bin/sh", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "sh", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "desktop/../sh", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "./desktop", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "/usr/lib/kesta/desktop", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "../backend_release/desktop", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "Desktop", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "desktop ", {}, false},
                      RunCase{FRONT_END_PAGE, "main", "", {}, false},
                      // The scope lists no arguments.
                      RunCase{FRONT_END_PAGE, "main", "desktop", {"--no-halt"}, false},
                      RunCase{FRONT_END_PAGE, "main", "sh", {"-c", "true"}, false},
                      // Remote content may run nothing.
                      RunCase{BACKEND_PAGE, "main", "desktop", {}, false},
                      RunCase{"http://localhost:4001/", "main", "desktop", {}, false},
                      RunCase{pages::LOADING_PAGE_URL, "main", "desktop", {}, false}));

TEST(RunProgramPackaging, NothingRunsWhenTheBackendIsNotPackaged) {
  ShellConfig config;
  config.front_end_address = "http://localhost:4000/";
  for (const std::vector<std::string>& packaged :
       {std::vector<std::string>{}, std::vector<std::string>{"../backend_release/desktop-old"}}) {
    config.packaging.packaged_executables = packaged;
    const auto table = build_permission_table(config);
    const auto users_own = [] { return true; };
    const auto decision = check_access(
        table, config,
        AccessRequest{RUN_PROGRAM_OPERATION, "main", "http://localhost:4000/", "desktop", {}, users_own});
    EXPECT_FALSE(decision.allowed);
    // The rest of the grant is unaffected.
    EXPECT_TRUE(
        check_access(table, config,
                     AccessRequest{"window:set_title", "main", "http://localhost:4000/", {}, {}, users_own})
            .allowed);
  }
}

}  // namespace
}  // namespace kesta::config
