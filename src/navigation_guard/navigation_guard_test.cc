/*
 * Tests the navigation decision, the shortened log text and the frame classification it rests on.
 * A real frame registry with one opened token stands behind the tables, so the plframe rows pass
 * or fail by both the shape of the address and the token's liveness.
 */
#include "navigation_guard/navigation_guard.h"

#include <gtest/gtest.h>

#include "html_frame/classify.h"
#include "testing/fake_file_system.h"

namespace app_lib::navigation_guard {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// The real registry over a fake file system, with a shorter open that fills in fixed content.
class LiveFrames : public html_frame::HtmlFrames {
 public:
  void open(const std::string& token) {
    // A fatal assertion leaves only this helper, so a failed open marks the test as failed but
    // does not stop it.
    ASSERT_TRUE(HtmlFrames::open(files_, token, "<p>frame</p>", false, std::nullopt).ok());
  }

 private:
  testing::FakeFileSystem files_;
};

// The rows vary one part at a time: "about:srcdo" is one letter short of the allowed form, and the
// token of repeated f is well formed but was not opened.
TEST(NavigationGuard, DecidesByOriginAndFrameToken) {
  LiveFrames frames;
  frames.open(kToken);
  const std::string t = kToken;
  struct Case {
    std::string url;
    bool refused;
    std::string logged;  // origin_text, checked for refusals
  } cases[] = {
      {"app://localhost/", false, ""},
      {"app://localhost/edit/abc?x=1#top", false, ""},
      {"app://localhost:8080/", false, ""},
      {"app://evil/", true, "app://evil"},
      {"about:srcdoc", false, ""},
      {"about:blank", true, "about:<opaque>"},
      {"about:srcdo", true, "about:<opaque>"},
      {"https://example.com/p?q=1", true, "https://example.com"},
      {"https://user:pw@example.com:444/secret/path", true, "https://example.com"},
      {"http://localhost/", true, "http://localhost"},
      {"file:///home/u/notes.md", true, "file:<opaque>"},
      {"data:text/html,hi", true, "data:<opaque>"},
      {"blob:app://localhost/1234", true, "blob:<opaque>"},
      {"mailto:a@b.c", true, "mailto:<opaque>"},
      {"plframe://localhost/" + t, false, ""},
      {"plframe://localhost/" + t + "/index.html", false, ""},
      {"plframe://localhost/" + t + "#x", false, ""},
      {"plframe://localhost/" + t + "?q=1", true, "plframe://localhost"},
      {"plframe://localhost:1/" + t, true, "plframe://localhost"},
      {"plframe://me@localhost/" + t, true, "plframe://localhost"},
      {"plframe://other/" + t, true, "plframe://other"},
      {"plframe://localhost/" + t + "/other.html", true, "plframe://localhost"},
      {"plframe://localhost/ffffffffffffffffffffffffffffffff", true, "plframe://localhost"},
      {"http://plframe.localhost/" + t, true, "http://plframe.localhost"},
      {"not a url", true, "<unparsable>"},
  };
  for (const auto& c : cases) {
    // Uses the same two flags as the navigation hook: frames allowed, plframe form.
    EXPECT_EQ(allow_navigation_refuses(c.url, true, false, &frames), c.refused) << c.url;
    if (c.refused) {
      EXPECT_EQ(origin_text(c.url), c.logged) << c.url;
    }
  }
}

// One address that would otherwise load is refused for three separate reasons: no registry, frames
// not permitted, and a registry in which its token was not opened.
TEST(NavigationGuard, FramesNeedARegistryAndPermission) {
  LiveFrames frames;
  frames.open(kToken);
  std::string url = std::string("plframe://localhost/") + kToken;
  EXPECT_TRUE(allow_navigation_refuses(url, true, false, nullptr));
  EXPECT_TRUE(allow_navigation_refuses(url, false, false, &frames));
  LiveFrames closed;
  EXPECT_TRUE(allow_navigation_refuses(url, true, false, &closed));
}

// The flag alone changes the result for the same address. With it off, the http form is malformed
// rather than a non-frame, and the guard refuses both kinds.
TEST(FrameClassify, HttpFormIsTheOtherPlatformsForm) {
  auto url = parse_url(std::string("https://plframe.localhost/") + kToken);
  ASSERT_TRUE(url);
  EXPECT_EQ(html_frame::classify(*url, true).kind, html_frame::FrameUrlKind::kFrame);
  EXPECT_EQ(html_frame::classify(*url, false).kind, html_frame::FrameUrlKind::kMalformed);
  auto plain = parse_url("https://example.com/");
  EXPECT_EQ(html_frame::classify(*plain, true).kind, html_frame::FrameUrlKind::kNotFrame);
}

}  // namespace
}  // namespace app_lib::navigation_guard
