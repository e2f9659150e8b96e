/*
 * Checks sanitize_version alone with a table, then runs record_applying and claim_on_launch
 * against a fake environment and a fake application. The claim tests place a marker file by hand
 * and look at both the returned note and the files left behind. Where the number of warnings
 * matters, a LogCapture is set up before the call.
 */
#include "update_marker/update_marker.h"

#include <gtest/gtest.h>

#include "release_log/update_events.h"
#include "testing/fake_app.h"
#include "testing/fake_env.h"
#include "testing/log_capture.h"

namespace app_lib::update_marker {
namespace {

using testing::FakeApp;
using testing::FakeEnv;
using testing::LogCapture;

// In "1.0 / ../../x" the spaces and slashes go and the dots stay, which leaves "1.0....x". In the
// last row the accented letter takes one of the 64 places and the 63 ones take the rest, so "99"
// is cut off.
TEST(UpdateMarkerTest, SanitizeKeepsAtMost64AllowedCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"0.2.0-beta.1+7", "0.2.0-beta.1+7"},
      {" 0.1.12\n", "0.1.12"},
      {"1.0 / ../../x", "1.0....x"},
      {"v1.2.3;rm -rf", "v1.2.3rm-rf"},
      // Only the first 64 characters are looked at, kept or not; a
      // multi-byte character counts once.
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(60, ' ') + "1.2.3.4", "1.2."},
      {"\xC3\xA9" + std::string(63, '1') + "99", std::string(63, '1')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_version(c.in), c.out) << c.in;
  // 100 characters with spaces and slashes: at most 64 kept, none of them.
  std::string noisy;
  // The first 64 characters are 16 repeats of "1 /.", and each repeat keeps "1.", so 32 characters
  // come out.
  for (int i = 0; i < 25; ++i) noisy += "1 /.";
  std::string clean = sanitize_version(noisy);
  EXPECT_LE(clean.size(), 64u);
  EXPECT_EQ(clean.find_first_of(" /"), std::string::npos);
}

// The test framework builds a new fixture for each test, so files do not carry over from one test
// to another.
class ClaimTest : public ::testing::Test {
 protected:
  ClaimTest() { env.add_dir("/config"); }
  FakeEnv env;
  FakeApp app;  // runs version 0.1.12, config dir /config
};

TEST_F(ClaimTest, NotesOnlyAValidMarkerAndAlwaysRemovesIt) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, because the binary row contains a zero byte and gives
    // its length explicitly.
    std::string content;
    std::optional<std::string> message;
    bool after_update;
  } cases[] = {
      {"same version, padded", " 0.1.12\n", "[updater] started on 0.1.12 after update", true},
      {"other version", "0.2.0-beta.1+7", "[updater] started on 0.1.12, update to 0.2.0-beta.1+7 did not apply",
       false},
      {"two parts", "0.2", std::nullopt, false},
      {"four parts", "0.2.0.1", std::nullopt, false},
      {"leading letter", "v0.2.0", std::nullopt, false},
      {"empty part", "0..1", std::nullopt, false},
      {"blank", " \n", std::nullopt, false},
      {"binary", std::string("\xFF\xFE\x00\x01", 4), std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The rows share one environment, one path and one pid, so the removal checks at the end of
    // the loop also show that the next row starts without leftovers.
    env.add_file("/config/update-applying", c.content);
    auto note = claim_on_launch(env, app, 4242);
    // Has to be an ASSERT: the lines below dereference both optionals.
    ASSERT_EQ(note.has_value(), c.message.has_value()) << c.name;
    if (note) {
      EXPECT_EQ(note->message, *c.message) << c.name;
      EXPECT_EQ(note->after_applied_update, c.after_update) << c.name;
    }
    EXPECT_FALSE(env.has("/config/update-applying")) << c.name;
    EXPECT_FALSE(env.has("/config/update-applying.consumed.4242")) << c.name;
  }
}

TEST_F(ClaimTest, OnlyTheLaunchWhoseRenameWinsReadsTheMarker) {
  env.add_file("/config/update-applying", "0.1.12");
  LogCapture logs;
  EXPECT_TRUE(claim_on_launch(env, app, 1).has_value());
  // The first call has renamed the marker away, so this rename finds nothing, as it would for the
  // loser of a race.
  EXPECT_FALSE(claim_on_launch(env, app, 2).has_value());
  EXPECT_TRUE(logs.messages().empty());  // no marker is not worth a line
}

// The 6 version bytes and 249 spaces make 255, so C3 is byte 256 and A9 falls outside. Uncut, the
// text would be valid UTF-8 and sanitise to "0.1.12", so the missing note is due to the cut alone.
TEST_F(ClaimTest, UndecodableUtf8WithinTheFirst256BytesGivesNoNote) {
  // A multi-byte character cut at byte 256 is not UTF-8 within those bytes.
  env.add_file("/config/update-applying", "0.1.12" + std::string(249, ' ') + "\xC3\xA9");
  EXPECT_FALSE(claim_on_launch(env, app, 7).has_value());
  EXPECT_FALSE(env.has("/config/update-applying.consumed.7"));
}

TEST_F(ClaimTest, RecordApplyingWritesTheSanitisedVersionThroughATemporaryFile) {
  record_applying(env, app, " 0.2.0 / beta\n");
  // record_applying cleans the text but does not check it with is_version. This result would give
  // no note at launch, since its third part, "0beta", is not all digits.
  EXPECT_EQ(env.read_file("/config/update-applying").value(), "0.2.0beta");
  EXPECT_FALSE(env.has("/config/update-applying.tmp"));
}

TEST_F(ClaimTest, FailedReplaceIsLoggedOnceAndLeavesNoTemporaryFile) {
  // Only rename is replaced, so the temporary file is written before the failure and the cleanup
  // after it has something to remove.
  struct NoRename : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    Result<void> rename(const std::string&, const std::string&) override { return Error::from_errno(EACCES); }
  } broken(env);
  LogCapture logs;
  record_applying(broken, app, "0.2.0");
  EXPECT_FALSE(env.has("/config/update-applying.tmp"));
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages()[0],
            "Failed to record the update marker before applying 0.2.0: failed to replace the update marker: "
            "Permission denied (os error 13)");
}

TEST_F(ClaimTest, WithoutAConfigDirectoryNothingIsWrittenAndNoNoteComes) {
  app.config = "";
  LogCapture logs;
  record_applying(env, app, "0.2.0");
  EXPECT_FALSE(claim_on_launch(env, app, 1).has_value());
  // One warning from each call, as both ask marker_path for the path.
  ASSERT_EQ(logs.messages().size(), 2u);
  EXPECT_EQ(logs.records()[0].target, "app_lib::update_marker");
  EXPECT_EQ(logs.messages()[0].rfind("No app config directory for the update marker: ", 0), 0u);
}

}  // namespace
}  // namespace app_lib::update_marker
