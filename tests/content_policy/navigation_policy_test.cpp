#include "content_policy/navigation_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <nlohmann/json.hpp>

#include "pages/builtin_pages.h"

namespace kesta::content_policy {
namespace {

using V = NavigationVerdict;

constexpr const char* BACKEND = "http://127.0.0.1:33343";

const config::ShellConfig& shell_config() {
  static const config::ShellConfig config = *config::make_shell_config();
  return config;
}

NavigationPolicy policy_with_backend() {
  NavigationPolicy policy(shell_config());
  policy.set_backend_origin(BACKEND);
  return policy;
}

// Whether the content filter lets `url` become the top-frame document: the
// last matching rule decides, as in WebKit's content blockers, whose
// url-filters match without regard to case.
bool filter_allows_top_level(const std::string& rules_json, const std::string& url) {
  bool blocked = false;
  for (const auto& rule : nlohmann::json::parse(rules_json)) {
    const auto& trigger = rule.at("trigger");
    if (trigger.at("resource-type") != nlohmann::json{"document"}) continue;
    if (trigger.at("load-context") != nlohmann::json{"top-frame"}) continue;
    std::regex filter(trigger.at("url-filter").get<std::string>(), std::regex::icase);
    if (!std::regex_search(url, filter)) continue;
    const auto type = rule.at("action").at("type").get<std::string>();
    if (type == "block") blocked = true;
    if (type == "ignore-previous-rules") blocked = false;
  }
  return !blocked;
}

struct TopLevelCase {
  const char* name;
  std::string url;
  V verdict;
};

class TopLevelTest : public testing::TestWithParam<TopLevelCase> {};

TEST_P(TopLevelTest, TheVerdictAndTheContentFilterAgree) {
  const auto policy = policy_with_backend();
  EXPECT_EQ(policy.judge_top_level(GetParam().url), GetParam().verdict);
  // The filter only sees loads; WebKit itself refuses page-made top-level
  // data: documents, and refused schemes never get past the first question.
  if (GetParam().url.starts_with("data:") || policy.judge_any_frame(GetParam().url) == V::refuse) return;
  EXPECT_EQ(filter_allows_top_level(policy.top_level_filter_rules(), GetParam().url),
            GetParam().verdict == V::allow);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TopLevelTest,
    testing::Values(
        TopLevelCase{"backend_root", "http://127.0.0.1:33343/", V::allow},
        TopLevelCase{"backend_page_with_query_and_fragment", "http://127.0.0.1:33343/a/b?c=1#d", V::allow},
        TopLevelCase{"loopback_at_another_port", "http://127.0.0.1:33344/", V::open_in_browser},
        TopLevelCase{"port_that_starts_with_the_backends", "http://127.0.0.1:333430/", V::open_in_browser},
        TopLevelCase{"localhost_at_the_backend_port", "http://localhost:33343/", V::open_in_browser},
        TopLevelCase{"https_at_the_backend_port", "https://127.0.0.1:33343/", V::open_in_browser},
        TopLevelCase{"backend_as_userinfo_of_another_host", "http://127.0.0.1:33343@evil.example/",
                     V::open_in_browser},
        TopLevelCase{"front_end_address", "http://localhost:4000/app?x=1", V::allow},
        TopLevelCase{"front_end_host_at_another_port", "http://localhost:4001/", V::open_in_browser},
        TopLevelCase{"content_scheme", "kesta://localhost/index.html", V::refuse},
        TopLevelCase{"content_scheme_in_capitals", "KESTA://x/", V::refuse},
        TopLevelCase{"web_site", "https://example.com/", V::open_in_browser},
        TopLevelCase{"web_site_in_capitals", "HTTPS://EXAMPLE.COM/", V::open_in_browser},
        TopLevelCase{"loading_page", std::string(pages::LOADING_PAGE_URL), V::allow},
        // Only the shell sends a window to the failure page, which names the
        // backend's path; for a page it is one more data document.
        TopLevelCase{"failure_page", pages::failure_page_url("/opt/kesta/desktop"), V::refuse},
        TopLevelCase{"crash_page", std::string(pages::CRASH_PAGE_URL), V::allow},
        TopLevelCase{"other_data_document", "data:text/html,<p>hello", V::refuse},
        TopLevelCase{"blank_page", "about:blank", V::refuse},
        TopLevelCase{"mail", "mailto:someone@example.com", V::refuse},
        TopLevelCase{"local_file", "file:///etc/passwd", V::refuse},
        TopLevelCase{"script_address", "javascript:alert(1)", V::refuse},
        TopLevelCase{"ftp", "ftp://example.com/", V::refuse},
        TopLevelCase{"no_scheme", "example.com/page", V::refuse}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(NavigationPolicy, BeforeTheShellSentTheWindowToTheBackendItsOriginIsElsewhere) {
  NavigationPolicy policy(shell_config());
  EXPECT_EQ(policy.judge_top_level("http://127.0.0.1:33343/"), V::open_in_browser);
  EXPECT_TRUE(filter_allows_top_level(policy.top_level_filter_rules(), "http://localhost:4000/"));
  EXPECT_FALSE(filter_allows_top_level(policy.top_level_filter_rules(), "http://127.0.0.1:33343/"));
  policy.set_backend_origin(BACKEND);
  EXPECT_EQ(policy.judge_top_level("http://127.0.0.1:33343/"), V::allow);
}

TEST(NavigationPolicy, FramesMayShowOtherSitesAndFrameDocumentsButNoOtherScheme) {
  const auto policy = policy_with_backend();
  const struct {
    const char* url;
    V verdict;
  } cases[] = {
      {"https://maps.example.com/embed?q=1", V::allow},
      {"http://127.0.0.1:33344/", V::allow},
      {"http://127.0.0.1:33343/frame", V::allow},
      {"about:srcdoc", V::allow},
      {"data:text/html,<p>frame", V::allow},
      {"blob:http://127.0.0.1:33343/5f1c", V::allow},
      {"about:blank", V::allow},
      {"about:version", V::refuse},
      {"mailto:someone@example.com", V::refuse},
      {"file:///etc/passwd", V::refuse},
      {"tel:+15555550100", V::refuse},
      {"kesta://x/", V::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.judge_any_frame(c.url), c.verdict) << c.url;
}

TEST(HttpOrigin, IsWrittenAsWebKitWritesAddresses) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:33343", "http://127.0.0.1:33343"},
      {"http://127.0.0.1:33343/path?q#f", "http://127.0.0.1:33343"},
      {"HTTP://LocalHost:80/", "http://localhost"},
      {"https://example.com:0443/x", "https://example.com"},
      {"https://example.com:80/", "https://example.com:80"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"http://user@example.com/", std::nullopt},
      {"http://example.com:99999/", std::nullopt},
      {"http://example.com:0/", std::nullopt},
      {"http://example.com:/", std::nullopt},
      {"http:///path", std::nullopt},
      {"http:example.com", std::nullopt},
      {"http://exa%6dple.com/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace kesta::content_policy
