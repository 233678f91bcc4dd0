/*
 * Pins how an address is split into scheme, host, port, path, query and fragment, and which
 * addresses are refused as a whole. A second function reads just the scheme and also serves text
 * that is not a full address.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/url.h"

namespace kesta {
namespace {

TEST(ReadUrl, SplitsAnAddressIntoItsParts) {
  // Scheme and host come back in lower case, port 0080 is read as decimal 80, and the separators ?
  // and # belong to no part.
  const auto url = read_url("HTTP://LocalHost:0080/a/b?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_TRUE(url->has_authority);
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port_kind, Url::Port::number);
  EXPECT_EQ(url->port, 80);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");

  const auto bracketed = read_url("http://[::1]:8080");
  ASSERT_TRUE(bracketed);
  EXPECT_EQ(bracketed->host, "[::1]");
  EXPECT_EQ(bracketed->port, 8080);
  // Without a slash after the port the path stays empty and is not filled in as "/".
  EXPECT_EQ(bracketed->path, "");

  // No // follows the colon, so there is no host and the rest is the path.
  const auto opaque = read_url("about:blank");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->has_authority);
  EXPECT_EQ(opaque->port_kind, Url::Port::none);
  EXPECT_EQ(opaque->path, "blank");
}

TEST(ReadUrl, TakesAnyPortOnlyWherePatternsMayWriteIt) {
  // A * as port needs the explicit rule; it is then reported by its kind, not as a number.
  EXPECT_FALSE(read_url("http://127.0.0.1:*/"));
  const auto pattern = read_url("http://127.0.0.1:*/", PortRule::wildcard_allowed);
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->port_kind, Url::Port::any);
}

// Everything a browser would read as some other address, or not at all.
TEST(ReadUrl, RefusesWhatABrowserCouldReadDifferently) {
  for (const char* text : {
           "",
           "no scheme",
           ":empty-scheme",
           "1http://x/",
           "ht_tp://x/",
           "http://127.0.0.1\n.evil.com/",
           "http://127.0.0.1\t/",
           " http://x/",
           "http:\\\\x\\",
           "http://x/caf\xC3\xA9",
           "http://user@x/",
           "http://exa%6dple.com/",
           "http://under_score/",
           "http:///path",
           "http://x:/",
           "http://x:65536/",
           "http://x:123456/",
           "http://x:8o/",
           "http://[::1/",
           "http://[::1]x/",
           "http://[zz]/",
       }) {
    // A refusal gives no partial result. Port 65536 is one past the largest 16-bit value.
    EXPECT_FALSE(read_url(text)) << text;
  }
}

TEST(UrlScheme, ReadsTheSchemeAloneEvenOfAddressesTheReaderRefuses) {
  // The space comes after the colon, so it does not affect the scheme.
  EXPECT_EQ(url_scheme("DATA:text/plain,a b"), "data");
  EXPECT_EQ(url_scheme("blob:http://x/1"), "blob");
  EXPECT_EQ(url_scheme("web+app:x"), "web+app");
  EXPECT_EQ(url_scheme("no-colon"), "");
  EXPECT_EQ(url_scheme(":x"), "");
  EXPECT_EQ(url_scheme("1a:x"), "");
  EXPECT_EQ(url_scheme("a b:x"), "");
}

}  // namespace
}  // namespace kesta
