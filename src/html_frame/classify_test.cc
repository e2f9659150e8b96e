/*
 * Checks classify through parse_url, so the rows also cover what parsing does to an address before
 * it is sorted. One table runs with the plframe form selected and separates good frames, broken
 * frame addresses and unrelated URLs. A second test feeds is_frame_token directly with strings
 * that miss the token rule by one detail.
 */
#include "html_frame/classify.h"

#include <gtest/gtest.h>

namespace app_lib::html_frame {
namespace {

// Holds all sixteen digits twice, so a digit wrongly refused by the token check fails every kFrame
// row.
const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(FrameClassify, SortsAddressesIntoFramesMalformedAndOthers) {
  struct Case {
    std::string url;
    FrameUrlKind kind;
  } cases[] = {
      {"plframe://localhost/" + kToken, FrameUrlKind::kFrame},
      {"plframe://localhost/" + kToken + "/index.html", FrameUrlKind::kFrame},
      {"plframe://localhost/" + kToken + "#a", FrameUrlKind::kFrame},
      {"plframe://localhost/" + kToken + "/index.html#top", FrameUrlKind::kFrame},
      {"PLFRAME://LOCALHOST/" + kToken, FrameUrlKind::kFrame},  // scheme and host fold
      {"plframe://localhost/" + kToken + "?x=1", FrameUrlKind::kMalformed},
      {"plframe://localhost/" + kToken + "?", FrameUrlKind::kMalformed},
      {"plframe://localhost:8080/" + kToken, FrameUrlKind::kMalformed},
      {"plframe://user@localhost/" + kToken, FrameUrlKind::kMalformed},
      {"plframe://user:pw@localhost/" + kToken, FrameUrlKind::kMalformed},
      {"plframe://other/" + kToken, FrameUrlKind::kMalformed},
      {"plframe://localhost/" + kToken + "/index.htm", FrameUrlKind::kMalformed},
      {"plframe://localhost/" + kToken + "/INDEX.HTML", FrameUrlKind::kMalformed},
      {"plframe://localhost/" + kToken + "/", FrameUrlKind::kMalformed},
      {"plframe://localhost/" + kToken + "/img/a.png", FrameUrlKind::kMalformed},
      {"plframe://localhost/0123456789ABCDEF0123456789abcdef", FrameUrlKind::kMalformed},
      {"plframe://localhost/" + kToken.substr(1), FrameUrlKind::kMalformed},
      {"plframe://localhost/", FrameUrlKind::kMalformed},
      {"http://plframe.localhost/" + kToken, FrameUrlKind::kMalformed},  // the other platforms' form
      {"https://plframe.localhost/" + kToken, FrameUrlKind::kMalformed},
      {"https://example.com/" + kToken, FrameUrlKind::kNotFrame},
      {"app://localhost/edit", FrameUrlKind::kNotFrame},
      {"about:srcdoc", FrameUrlKind::kNotFrame},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    // With http_form false the plframe form is the right one, which is why the plframe.localhost
    // rows are malformed although their token is good.
    FrameUrl got = classify(*url, false);
    EXPECT_EQ(got.kind, c.kind) << c.url;
    if (c.kind == FrameUrlKind::kFrame) {
      // Comparing with the bare token also shows that "/index.html" and the fragment were left out
      // of it.
      EXPECT_EQ(got.token, kToken) << c.url;
    }
  }
}

TEST(FrameClassify, TokensAreThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(is_frame_token(kToken));
  EXPECT_TRUE(is_frame_token(std::string(32, 'f')));
  // One character short, one too long, then three of the right length whose last character alone
  // is wrong, so the check has to read to the end.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "A",
                                std::string(31, 'a') + "g", std::string(31, 'a') + "/", std::string()}) {
    EXPECT_FALSE(is_frame_token(bad)) << bad;
  }
}

}  // namespace
}  // namespace app_lib::html_frame
