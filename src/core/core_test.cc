/*
 * Tests the wire strings of the error codes, the text built from an errno value, and how URLs
 * split into parts.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/error_code.h"
#include "core/result.h"
#include "core/url.h"

namespace app_lib {
namespace {

TEST(ErrorCode, EveryCodeHasOneDistinctWireString) {
  std::set<std::string_view> seen;
  for (ErrorCode c : kAllErrorCodes) {
    auto wire = error_code_wire(c);
    EXPECT_FALSE(wire.empty());
    // insert reports false for a string already seen, which exposes two codes sharing one.
    EXPECT_TRUE(seen.insert(wire).second) << wire;
  }
}

TEST(Error, FromErrnoUsesTheOsForm) {
  Error e = Error::from_errno(ENOENT, "/x");
  EXPECT_TRUE(e.is_not_found());
  EXPECT_EQ(e.detail(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.context(), "/x");
}

TEST(Url, Splits) {
  // The rows cover lower-casing of scheme and host, a port kept out of the host, brackets kept
  // around an IPv6 host, and URLs without "//", where the rest becomes the path.
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* path;
    bool has_query;
  } cases[] = {
      {"HTTPS://Example.COM:8080/a/b?q=1#f", "https", "example.com", "/a/b", true},
      {"app://localhost", "app", "localhost", "", false},
      {"about:srcdoc", "about", "", "srcdoc", false},
      {"mailto:a@b.c", "mailto", "", "a@b.c", false},
      {"http://[::1]:80/x", "http", "[::1]", "/x", false},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.in);
    // ASSERT leaves the test here, before an empty result would be dereferenced below.
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->query.has_value(), c.has_query) << c.in;
  }
  auto creds = parse_url("https://u:p@h.io:9/");
  EXPECT_EQ(creds->username, "u");
  EXPECT_EQ(creds->password, "p");
  EXPECT_EQ(creds->port, "9");
  for (const char* bad : {"", ":x", "1a:b", "no scheme"}) EXPECT_FALSE(parse_url(bad)) << bad;
}

}  // namespace
}  // namespace app_lib
