/*
 * Checks the registry that ties a 32-digit token to one HTML document and, optionally, to a folder
 * of images beside it. The tests register frames through the fixture and read the outcome back
 * with serve, is_live, size and directory. Together they pin the life of a token: registered,
 * served once, then spent but still live until it is closed or evicted.
 */
#include "html_frame/html_frames.h"

#include <gtest/gtest.h>

#include "testing/fake_file_system.h"
#include "testing/log_capture.h"

namespace app_lib::html_frame {
namespace {

// Distinct tokens; token(0) sorts last so eviction cannot pass by map order.
std::string token(int i) {
  // Room for 32 hexadecimal digits and the terminating NUL. token(1) is 0xffe padded with zeros,
  // so a higher number gives a token that sorts lower.
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", 0xfff - i);
  return buf;
}

// GoogleTest builds a new fixture for each test, so counts and evictions start from an empty
// registry.
class HtmlFramesTest : public ::testing::Test {
 protected:
  Result<std::string> open(const std::string& t, std::optional<std::string> dir = std::nullopt,
                           std::string html = "<p>doc</p>") {
    return frames.open(files, t, std::move(html), false, dir);
  }
  testing::FakeFileSystem files;
  HtmlFrames frames;
};

TEST_F(HtmlFramesTest, OpenChecksTheTokenAndAnswersTheFrameUrl) {
  struct Case {
    std::string token;
    std::string answer;
  } cases[] = {
      {token(1), "plframe://localhost/" + token(1)},
      {std::string(32, 'a'), "plframe://localhost/" + std::string(32, 'a')},
      {std::string(31, 'a'), kMalformedToken},
      {std::string(33, 'a'), kMalformedToken},
      {std::string(31, 'a') + "B", kMalformedToken},
      {"../" + std::string(29, 'a'), kMalformedToken},
      {"", kMalformedToken},
  };
  for (const auto& c : cases) {
    auto got = open(c.token);
    // URL and error detail share one column, so a single comparison covers both outcomes.
    EXPECT_EQ(got.ok() ? got.value() : got.error().detail(), c.answer) << c.token;
  }
  // Only the first two rows registered; the five refused tokens left no entry behind.
  EXPECT_EQ(frames.size(), 2u);
  auto http = frames.open(files, token(9), "", true, std::nullopt);
  EXPECT_EQ(http.value(), "http://plframe.localhost/" + token(9));
}

TEST_F(HtmlFramesTest, ALiveTokenCannotBeRegisteredAgain) {
  ASSERT_TRUE(open(token(1), std::nullopt, "<p>first</p>").ok());
  auto again = open(token(1), std::nullopt, "<p>second</p>");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().detail(), kTokenInUse);
  ServeResult served = frames.serve(token(1));
  EXPECT_EQ(served.kind, ServeKind::kServed);
  EXPECT_EQ(served.html, "<p>first</p>");
  // Closing frees the token for a new registration.
  frames.close(token(1));
  EXPECT_TRUE(open(token(1)).ok());
}

TEST_F(HtmlFramesTest, TheDocumentIsHandedOutOnceThenSpentThenUnknown) {
  ASSERT_TRUE(open(token(1)).ok());
  ServeResult first = frames.serve(token(1));
  EXPECT_EQ(first.kind, ServeKind::kServed);
  EXPECT_EQ(first.html, "<p>doc</p>");
  EXPECT_EQ(frames.serve(token(1)).kind, ServeKind::kSpent);
  EXPECT_EQ(frames.serve(token(1)).kind, ServeKind::kSpent);
  // A spent token still occupies its place; only closing it turns the answer into kUnknown.
  EXPECT_TRUE(frames.is_live(token(1)));
  frames.close(token(1));
  EXPECT_EQ(frames.serve(token(1)).kind, ServeKind::kUnknown);
  EXPECT_FALSE(frames.is_live(token(1)));
  frames.close(token(1));  // closing twice is harmless
  EXPECT_EQ(frames.serve(token(2)).kind, ServeKind::kUnknown);
}

TEST_F(HtmlFramesTest, TheNinthFrameEvictsTheOldestRegistration) {
  // Tokens 0 to 7 fill the registry. token(0) is the oldest but sorts last, so dropping the first
  // map key would remove token(7) instead.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(open(token(i)).ok());
  EXPECT_EQ(frames.size(), 8u);
  ASSERT_TRUE(open(token(8)).ok());
  EXPECT_EQ(frames.size(), 8u);
  EXPECT_FALSE(frames.is_live(token(0)));
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(frames.is_live(token(i))) << i;

  // Age is by registration, not by use: serving token(1) does not save it.
  frames.serve(token(1));
  // Closing one of the eight leaves seven, which makes room for token(9).
  frames.close(token(4));
  ASSERT_TRUE(open(token(9)).ok());   // 8 again, nothing evicted
  EXPECT_TRUE(frames.is_live(token(1)));
  ASSERT_TRUE(open(token(10)).ok());  // evicts token(1), the oldest left
  EXPECT_FALSE(frames.is_live(token(1)));
  EXPECT_TRUE(frames.is_live(token(2)));
  // A refused registration evicts nothing.
  EXPECT_FALSE(open(token(10)).ok());
  // The registry is full here, so evicting before the duplicate check would have lost token(2).
  EXPECT_TRUE(frames.is_live(token(2)));
}

TEST_F(HtmlFramesTest, ADirectoryIsKeptInItsCanonicalFormOrDropped) {
  files.add_dir("/home/u/site");
  files.add_symlink("/home/u/link", "/home/u/site");
  files.add_file("/home/u/page.html", "<p></p>");
  testing::LogCapture log;

  // With a usable directory the URL ends in /index.html, so relative image links resolve below the
  // token.
  auto via_link = open(token(1), "/home/u/link");
  EXPECT_EQ(via_link.value(), "plframe://localhost/" + token(1) + "/index.html");
  EXPECT_EQ(frames.directory(token(1)), std::optional<std::string>("/home/u/site"));
  EXPECT_TRUE(log.messages().empty());

  for (const std::string unusable : {"/home/u/missing", "/home/u/page.html"}) {
    auto url = open(token(2), unusable);
    EXPECT_EQ(url.value(), "plframe://localhost/" + token(2)) << unusable;
    EXPECT_EQ(frames.directory(token(2)), std::nullopt) << unusable;
    // The next round registers the same token, which would be refused as in use if it stayed open.
    frames.close(token(2));
  }
  // One message for each of the two unusable paths; the document opened both times.
  EXPECT_EQ(log.messages(), std::vector<std::string>(
                                2, "html frame: directory unavailable; opening without neighbour images"));
  EXPECT_EQ(frames.directory(token(7)), std::nullopt);
}

}  // namespace
}  // namespace app_lib::html_frame
