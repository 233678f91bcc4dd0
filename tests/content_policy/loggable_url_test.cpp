#include "content_policy/loggable_url.h"

#include <gtest/gtest.h>

#include <string>

#include "pages/builtin_pages.h"

namespace kesta::content_policy {
namespace {

struct Case {
  const char* name;
  std::string url;
  std::string shown;
};

class LoggableUrlTest : public testing::TestWithParam<Case> {};

TEST_P(LoggableUrlTest, ShowsABoundedAddress) {
  const std::string shown = loggable_url(GetParam().url);
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_LE(shown.size(), MAX_LOGGED_URL_BYTES);
}

const std::string PATH_180 = "http://127.0.0.1:33343/" + std::string(157, 'p');
const std::string LONG_PATH = "http://127.0.0.1:33343/" + std::string(100'000, 'p');
// "é" is two bytes, from byte 9 on: byte 168 is the second of one.
const std::string ACCENTED_PATH = "http://h/" + [] {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "\xC3\xA9";
  return text;
}();
const std::string LOADING_PAGE(pages::LOADING_PAGE_URL);

INSTANTIATE_TEST_SUITE_P(
    Addresses, LoggableUrlTest,
    testing::Values(
        Case{"short_address_unchanged", "http://127.0.0.1:33343/", "http://127.0.0.1:33343/"},
        Case{"query_dropped", "http://127.0.0.1:33343/a?token=secret", "http://127.0.0.1:33343/a?..."},
        Case{"fragment_dropped", "https://example.com/b#section", "https://example.com/b#..."},
        Case{"query_and_fragment_dropped", "https://example.com/b?q=1#f", "https://example.com/b?..."},
        Case{"huge_query_dropped", "http://127.0.0.1:33343/x?" + std::string(100'000, 'q'),
             "http://127.0.0.1:33343/x?..."},
        Case{"path_that_fits", PATH_180, PATH_180},
        Case{"long_path_cut_with_its_size", LONG_PATH, LONG_PATH.substr(0, 168) + "... (100023 bytes)"},
        Case{"cut_not_inside_a_character", ACCENTED_PATH, ACCENTED_PATH.substr(0, 167) + "... (209 bytes)"},
        Case{"data_keeps_its_media_type", "data:text/html;charset=utf-8,<p>" + std::string(100'000, 'd'),
             "data:text/html;charset=utf-8,... (100032 bytes)"},
        Case{"data_scheme_in_capitals", "DATA:text/plain,hello", "DATA:text/plain,... (21 bytes)"},
        Case{"data_without_media_type", "data:,hello", "data:,... (11 bytes)"},
        Case{"data_with_a_huge_media_type", "data:" + std::string(5000, 'm') + ",x",
             "data:" + std::string(59, 'm') + "... (5007 bytes)"},
        Case{"data_without_a_comma", "data:" + std::string(5000, 'm'),
             "data:" + std::string(59, 'm') + "... (5005 bytes)"},
        Case{"built_in_page", LOADING_PAGE,
             "data:text/html;base64,... (" + std::to_string(LOADING_PAGE.size()) + " bytes)"},
        Case{"other_scheme_long", "javascript:" + std::string(1000, 'j'),
             "javascript:" + std::string(157, 'j') + "... (1011 bytes)"},
        Case{"empty", "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kesta::content_policy
