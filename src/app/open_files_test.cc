/*
 * Checks the two halves of opening files from the system: turning URLs into local paths, and
 * holding those paths until the page drains them.
 */
#include "app/open_files.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

// Each URL is passed alone, so a dropped one gives an empty list. Scheme and host match in any
// letter case, and a percent sign without two hex digits after it stays as it is.
TEST(OpenedUrlsToPaths, TakesOnlyLocalFileUrls) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: dropped
  };
  const Case cases[] = {
      {"file:///tmp/My%20Notes.md", "/tmp/My Notes.md"},
      {"file://localhost/tmp/a.md", "/tmp/a.md"},
      {"file://LOCALHOST/tmp/a.md", "/tmp/a.md"},
      {"FILE:///tmp/a.md", "/tmp/a.md"},
      {"file:///tmp/%E2%9C%93.md", "/tmp/\xE2\x9C\x93.md"},
      {"file:///tmp/100%.md", "/tmp/100%.md"},
      {"file:///tmp/%ff.md", "/tmp/\xEF\xBF\xBD.md"},  // not UTF-8: replaced, not dropped
      {"file://server/share/a.md", nullptr},
      {"file:relative.md", nullptr},
      {"file:///tmp/a%00b.md", nullptr},
      {"pellimar://open?x=1", nullptr},
      {"https://example.com/a.md", nullptr},
      {"/tmp/a.md", nullptr},
  };
  for (const auto& c : cases) {
    auto paths = opened_urls_to_paths({c.url});
    if (c.path == nullptr) {
      EXPECT_TRUE(paths.empty()) << c.url;
    } else {
      ASSERT_EQ(paths.size(), 1u) << c.url;
      EXPECT_EQ(paths[0], c.path) << c.url;
    }
  }
}

// The dropped https URL leaves no gap between its neighbours.
TEST(OpenedUrlsToPaths, KeepsTheRequestOrder) {
  auto paths = opened_urls_to_paths({"file:///a.md", "https://x/", "file:///b.md", "file:///c.md"});
  EXPECT_EQ(paths, (std::vector<std::string>{"/a.md", "/b.md", "/c.md"}));
}

// The result of push follows the ready flag: false at first, true once take_pending has run, and
// false again after mark_not_ready. The path is queued in each case, so the next drain returns it.
TEST(OpenFilesState, QueuesUntilDrainedAndAgainWhileReloading) {
  OpenFilesState state;
  EXPECT_FALSE(state.push({"/a.md"}));
  EXPECT_EQ(state.take_pending(), std::vector<std::string>{"/a.md"});
  EXPECT_TRUE(state.push({"/b.md"}));
  EXPECT_EQ(state.take_pending(), std::vector<std::string>{"/b.md"});
  state.mark_not_ready();
  EXPECT_FALSE(state.push({"/c.md"}));
  EXPECT_EQ(state.take_pending(), std::vector<std::string>{"/c.md"});
}

}  // namespace
}  // namespace app_lib
