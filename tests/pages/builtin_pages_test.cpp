/*
 * Checks the shell's built-in HTML pages as they come out of their data URLs. A test strips the
 * URL's prefix, decodes the base64 with the decoder written here, so that an encoder's mistake
 * cannot cancel itself out, and then looks for exact text in the document. The two parameterised
 * suites hold what several pages share, and the plain tests hold what is particular to one page.
 * Style checks compare literal pieces of the style sheet, so a rule that is merely respaced fails
 * like one that has changed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "pages/builtin_pages.h"

namespace kesta::pages {
namespace {

// An independent decoder: rejects anything that is not padded standard base64.
std::string decode_base64(std::string_view text) {
  // Gives a character's six-bit value, 'T' being 19 and '/' 63, or -1 for one outside the
  // alphabet. The URL variant's '-' and '_' land on -1 as well.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // The loop below reads four characters at a time without a bounds check of its own, so the
  // length has to be settled first. Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) throw std::runtime_error("length is not a multiple of 4");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding may stand in the third and fourth places of the last group and nowhere else,
        // since one byte already needs two characters.
        if (i + 4 != text.size() || k < 2) throw std::runtime_error("padding in the middle");
        v[k] = 0;
        ++pad;
      } else {
        // Catches a group such as "TQ=A", where a data character follows a pad in the same group.
        if (pad) throw std::runtime_error("data after padding");
        v[k] = value(c);
        if (v[k] < 0) throw std::runtime_error("not in the standard alphabet");
      }
    }
    // Four six-bit values make 24 bits, which are three bytes: "TWFu" is 19, 22, 5 and 46, or
    // 0x4D616E, and comes out as "Man".
    unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(triple >> 16));
    // One pad drops the third byte and two drop the second as well, so "TQ==" yields the single
    // byte "M".
    if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
  }
  return out;
}

std::string decode_page(std::string_view url) {
  const std::string_view prefix = "data:text/html;base64,";
  // substr clamps the length, so a URL shorter than the prefix compares unequal and is rejected
  // here.
  if (url.substr(0, prefix.size()) != prefix) throw std::runtime_error("not a base64 HTML data URL");
  return decode_base64(url.substr(prefix.size()));
}

// Walks the string one sequence at a time: the lead byte tells how many continuation bytes must
// follow, and the index then jumps over all of them.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // Tests the lead bits 110, 1110 and 11110 for one, two and three further bytes. A continuation
    // byte in the lead position, such as 0x80, matches none of them and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The last byte of a longer sequence must lie inside the string: 0xC3 alone has i + extra = 1
    // and size 1, and fails. For a plain ASCII byte the added 1 keeps the bound out of reach.
    if (extra < 0 || i + extra >= s.size() + (extra == 0)) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += extra + 1;
  }
  return true;
}

// The text a browser renders for an element body: tags dropped, runs of
// white space folded.
std::string rendered_text(std::string html) {
  // Tags go before white space is folded, so that the spaces on both sides of a tag meet and fold
  // into one. Character entities stay as they are written.
  html = std::regex_replace(html, std::regex("<[^>]*>"), "");
  html = std::regex_replace(html, std::regex("\\s+"), " ");
  return html;
}

// Returns the text between the first `open` and the next `close` after it. Without `open` the
// result is empty; without `close` the length is still huge and substr stops at the end of the
// string.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  auto a = s.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  return s.substr(a, s.find(close, a) - a);
}

// The views own nothing, so what they point at must outlive the test run. `name` becomes the last
// part of the test's name.
struct PageCase {
  const char* name;
  std::string_view url;
  std::string_view source;
};

// The failure page as a shell installed in /opt/kesta shows it.
const std::string FAILURE_URL = failure_page_url("/opt/kesta/desktop");
// A named string, because PageCase keeps a view of it; a view of the temporary would dangle by the
// time the tests run.
const std::string FAILURE_HTML = failure_page_html("/opt/kesta/desktop");

class BuiltinPage : public testing::TestWithParam<PageCase> {};

TEST_P(BuiltinPage, IsASelfContainedUtf8DocumentWithOneStyleSheet) {
  std::string doc = decode_page(GetParam().url);
  EXPECT_EQ(doc, GetParam().source);
  EXPECT_TRUE(valid_utf8(doc));
  // With position 0, rfind can match at the very start or not at all, which makes this a test of
  // the prefix.
  EXPECT_EQ(doc.rfind("<!DOCTYPE html>", 0), 0u);
  auto charset = doc.find("<meta charset=\"utf-8\">");
  auto style = doc.find("<style>");
  auto body = doc.find("<body>");
  ASSERT_NE(charset, std::string::npos);
  EXPECT_LT(charset, style);
  EXPECT_LT(style, body);
  // The search starts one past the sheet already found, which would otherwise match again.
  EXPECT_EQ(doc.find("<style", style + 1), std::string::npos) << "one style sheet";
  // Things that would run, load or lead elsewhere; the last two are the ways a style sheet itself
  // can fetch.
  for (const char* banned : {"<script", "<a ", "<a>", "<form", "<img", "<link", "<title",
                             "lang=", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(doc.find(banned), std::string::npos) << banned;
  }
  EXPECT_NE(doc.find(":root { color-scheme: dark; }"), std::string::npos);
  EXPECT_NE(doc.find("background: oklch(0.13 0.008 70);"), std::string::npos);
  // The window paints itself in PAGE_BACKGROUND before the page does.
  std::ostringstream page_background;
  // Default stream formatting drops trailing zeros, so the constant prints as the style sheet must
  // spell it, for example 0.13 and not 0.130.
  page_background << "background: oklch(" << PAGE_BACKGROUND.lightness << " " << PAGE_BACKGROUND.chroma << " "
                  << PAGE_BACKGROUND.hue_degrees << ");";
  EXPECT_NE(doc.find(page_background.str()), std::string::npos) << page_background.str();
  EXPECT_NE(doc.find("font-family: ui-monospace, SFMono-Regular, Menlo, monospace;"), std::string::npos);
  // Every colour is an OKLCH value of hue 70.
  std::regex colour("oklch\\(([0-9.]+) ([0-9.]+) ([0-9.]+)\\)");
  int colours = 0;
  for (std::sregex_iterator it(doc.begin(), doc.end(), colour), end; it != end; ++it, ++colours) {
    EXPECT_EQ((*it)[3], "70");
  }
  // Guards the loop above, which would pass without checking anything if the pattern matched no
  // colour.
  EXPECT_GT(colours, 2);
  EXPECT_EQ(doc.find('#'), std::string::npos) << "no hexadecimal colours";
  EXPECT_EQ(doc.find("rgb"), std::string::npos);
}

// data() hands over a bare pointer, so the view of the crash page's source is measured up to its
// terminating NUL.
INSTANTIATE_TEST_SUITE_P(Pages, BuiltinPage,
                         testing::Values(PageCase{"loading", LOADING_PAGE_URL, LOADING_PAGE_HTML},
                                         PageCase{"failure", FAILURE_URL, FAILURE_HTML},
                                         PageCase{"crash", CRASH_PAGE_URL, CRASH_PAGE_HTML.data()}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LoadingPage, MarkWordAndThreeDotsInOrder) {
  std::string doc = decode_page(LOADING_PAGE_URL);
  std::string body = between(doc, "<body>", "</body>");
  std::string marker(DRAG_MARKER_ATTRIBUTE);
  auto mark = body.find("<div class=\"mark\" " + marker + ">");
  auto word = body.find("<p class=\"word\" " + marker + ">kesta</p>");
  auto dots =
      body.find("<div class=\"dots\" aria-hidden=\"true\"><span></span><span></span><span></span></div>");
  ASSERT_NE(mark, std::string::npos);
  ASSERT_NE(word, std::string::npos);
  ASSERT_NE(dots, std::string::npos);
  EXPECT_LT(mark, word);
  EXPECT_LT(word, dots);
  // The single spaces are the folded white space around the elements; the mark and the dots must
  // add no text of their own.
  EXPECT_EQ(rendered_text(body), " kesta ");
  // The marker is used in its plain form, without a value.
  EXPECT_EQ(doc.find(marker + "="), std::string::npos);
}

TEST(LoadingPage, StylesAndThePulse) {
  // A rule quoted with its selector is tied to it, while a bare declaration such as "width: 5px;"
  // may stand anywhere in the sheet.
  std::string css = between(decode_page(LOADING_PAGE_URL), "<style>", "</style>");
  for (const char* rule :
       {"margin: 0;", "height: 100%;", "display: flex;", "align-items: center;", "justify-content: center;",
        "user-select: none;",
        ".mark { display: flex; flex-direction: column; align-items: center; gap: 0.9rem; }",
        ".word { color: oklch(0.96 0.012 70); font-size: 0.9375rem; letter-spacing: 0.09em; }",
        ".dots { display: flex; flex-direction: row; gap: 0.375rem; }", "width: 5px;", "height: 5px;",
        "background: oklch(0.56 0.009 70);", "animation: pulse 1.1s ease-in-out infinite;",
        ".dots span:nth-child(2) { animation-delay: 0.15s; }",
        ".dots span:nth-child(3) { animation-delay: 0.3s; }",
        "0%, 80%, 100% { background: oklch(0.56 0.009 70); }", "40% { background: oklch(0.97 0.012 70); }",
        "@media (prefers-reduced-motion: reduce)", "animation: none;"}) {
    EXPECT_NE(css.find(rule), std::string::npos) << rule;
  }
  // The word keeps the paragraph's default margins.
  EXPECT_EQ(between(css, ".word {", "}").find("margin"), std::string::npos);
}

TEST(FailurePage, HeadingParagraphsAndSnippets) {
  std::string doc = decode_page(FAILURE_URL);
  std::string body = between(doc, "<body>", "</body>");
  EXPECT_NE(body.find("<div class=\"box\" " + std::string(DRAG_MARKER_ATTRIBUTE) + ">"), std::string::npos);
  EXPECT_EQ(rendered_text(between(body, "<h1>", "</h1>")), "kesta did not start");
  auto first = body.find("<p>");
  auto second = body.find("<p>", first + 1);
  // Checking the second paragraph covers the first: if there is none, `first + 1` wraps to 0 and
  // this search finds nothing either.
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(rendered_text(between(body.substr(first), "<p>", "</p>")),
            "The backend never began listening, so there is nothing to show. It is usually a port already "
            "taken, or a sidecar that failed to unpack.");
  // between() takes the first match, so the body is cut at the second paragraph to reach it.
  std::string last = between(body.substr(second), "<p>", "</p>");
  EXPECT_EQ(rendered_text(last),
            "Run kesta mcp status in a terminal for the reason, or quit and open kesta again. If it keeps "
            "happening, launching /opt/kesta/desktop directly prints why.");
  // rendered_text has dropped the tags above, so the code elements are looked for in the raw
  // markup.
  EXPECT_NE(last.find("<code>kesta mcp status</code>"), std::string::npos);
  EXPECT_NE(last.find("<code>/opt/kesta/desktop</code>"), std::string::npos);
}

// The path holds an ampersand beside angle brackets and a quote. If the ampersand were replaced
// after the others, their entities would be escaped twice and the first expectation would fail.
TEST(FailurePage, ThePathIsTextHoweverItIsSpelt) {
  // A folder name can hold anything but "/" and NUL; it must stay text.
  const std::string doc = decode_page(failure_page_url("/home/u/<b>a&b\"c</b>/desktop"));
  EXPECT_NE(doc.find("<code>/home/u/&lt;b&gt;a&amp;b&quot;c&lt;/b&gt;/desktop</code>"), std::string::npos);
  EXPECT_EQ(doc.find("<b>"), std::string::npos);
}

TEST(CrashPage, SaysTheWebProcessEndedTwiceAndTheBackendRuns) {
  std::string body = between(decode_page(CRASH_PAGE_URL), "<body>", "</body>");
  EXPECT_NE(body.find("<div class=\"box\" " + std::string(DRAG_MARKER_ATTRIBUTE) + ">"), std::string::npos);
  EXPECT_EQ(rendered_text(between(body, "<h1>", "</h1>")), "kesta stopped showing the app");
  EXPECT_EQ(
      rendered_text(between(body, "<p>", "</p>")),
      "The part of kesta that draws this window ended unexpectedly twice within a minute, so it was not "
      "started again. The backend is still running.");
}

// The crash page is the failure page's twin in look: same style sheet.
class SelectablePage : public testing::TestWithParam<PageCase> {};

TEST_P(SelectablePage, StylesAllowSelection) {
  std::string css = between(decode_page(GetParam().url), "<style>", "</style>");
  for (const char* rule :
       {"color: oklch(0.96 0.012 70);", "user-select: text;", "-webkit-user-select: text;",
        ".box { max-width: 34rem; padding: 2rem; line-height: 1.6; }",
        "h1 { font-size: 0.9375rem; font-weight: 400; letter-spacing: 0.09em; margin: 0 0 1rem 0; }",
        "p { color: oklch(0.72 0.010 70); font-size: 0.8125rem; margin: 0 0 0.75rem 0; }",
        "code { color: oklch(0.96 0.012 70); background: oklch(0.19 0.009 70); padding: 0.1rem 0.35rem; }"}) {
    EXPECT_NE(css.find(rule), std::string::npos) << rule;
  }
}

// The loading page is left out: its own test expects selection to be turned off.
INSTANTIATE_TEST_SUITE_P(Pages, SelectablePage,
                         testing::Values(PageCase{"failure", FAILURE_URL, FAILURE_HTML},
                                         PageCase{"crash", CRASH_PAGE_URL, CRASH_PAGE_HTML.data()}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kesta::pages
