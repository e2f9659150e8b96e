/*
 * Drives the two commands through the command harness, with a real registry and a fake file
 * system. The fixture puts the registry into the managed state before any call, because the
 * handlers look it up there. The tests compare answers, look into the registry itself afterwards,
 * and count pending pool tasks to see where an open runs.
 */
#include <gtest/gtest.h>

#include "html_frame/html_frames.h"
#include "testing/command_harness.h"

namespace app_lib::html_frame {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

class HtmlFrameCommandsTest : public ::testing::Test {
 protected:
  HtmlFrameCommandsTest() {
    h.app.state_map.manage(frames);
    h.env.files.add_dir("/home/u/site");
  }
  testing::CommandHarness h;
  std::shared_ptr<HtmlFrames> frames = std::make_shared<HtmlFrames>();
};

// The rows share one registry and run in order: the second is refused because the first took the
// token. A missing directory is no error; the URL just lacks "/index.html".
TEST_F(HtmlFrameCommandsTest, OpenAnswersTheFrameUrlOrTheRegistrysError) {
  struct Case {
    nlohmann::json args;
    bool ok;
    std::string value;
  } cases[] = {
      {{{"token", kToken}, {"html", "<p>a</p>"}}, true, "plframe://localhost/" + kToken},
      {{{"token", kToken}, {"html", "<p>b</p>"}}, false, "html frame: token already in use"},
      {{{"token", "ABC"}, {"html", ""}}, false, "html frame: malformed token"},
      {{{"token", std::string(32, 'b')}, {"html", ""}, {"directory", "/home/u/site"}},
       true, "plframe://localhost/" + std::string(32, 'b') + "/index.html"},
      {{{"token", std::string(32, 'c')}, {"html", ""}, {"directory", "/home/u/none"}},
       true, "plframe://localhost/" + std::string(32, 'c')},
      {{{"token", std::string(32, 'd')}, {"html", ""}, {"directory", nullptr}},
       true, "plframe://localhost/" + std::string(32, 'd')},
  };
  for (const auto& c : cases) {
    testing::Answer a = h.call("html_frame_open", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.value, c.value) << c.args;
  }
  // The refused second open must have left the first document in place.
  EXPECT_EQ(frames->serve(kToken).html, "<p>a</p>");
}

TEST_F(HtmlFrameCommandsTest, OnlyAnOpenWithADirectoryGoesToTheBlockingPool) {
  auto inline_open = h.send("html_frame_open", {{"token", kToken}, {"html", ""}});
  // Runs the asynchronous tasks only, so an answer here proves that no pool task was needed.
  h.env.run_async();
  EXPECT_TRUE(inline_open->answer.settled);
  EXPECT_EQ(h.env.pending_blocking(), 0u);

  auto with_dir = h.send("html_frame_open",
                         {{"token", std::string(32, 'e')}, {"html", ""}, {"directory", "/home/u/site"}});
  h.env.run_async();
  // The open is queued on the pool but has not run, so there is no answer until run_all.
  EXPECT_FALSE(with_dir->answer.settled);
  EXPECT_EQ(h.env.pending_blocking(), 1u);
  h.env.run_all();
  EXPECT_TRUE(with_dir->answer.ok);
}

TEST_F(HtmlFrameCommandsTest, CloseAlwaysAnswersNull) {
  ASSERT_TRUE(h.call("html_frame_open", {{"token", kToken}, {"html", ""}}).ok);
  // The second round closes a token that is already gone and must look the same to the page.
  for (int i = 0; i < 2; ++i) {
    testing::Answer a = h.call("html_frame_close", {{"token", kToken}});
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
  }
  EXPECT_FALSE(frames->is_live(kToken));
  EXPECT_TRUE(h.call("html_frame_close", {{"token", "not a token"}}).ok);
}

}  // namespace
}  // namespace app_lib::html_frame
