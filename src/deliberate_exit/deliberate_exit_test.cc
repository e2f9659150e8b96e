/*
 * Tests the marker file that lets a launch tell whether the previous run ended on purpose.
 * Recording an exit writes the wall-clock time in milliseconds to /config/deliberate-exit; taking
 * it reports the exit and deletes the file, so the answer is good for one launch. The cases also
 * pin the log text for failures and the script line that hands the result to the page.
 */
#include "deliberate_exit/deliberate_exit.h"

#include <gtest/gtest.h>

#include "testing/fake_app.h"
#include "testing/fake_env.h"
#include "testing/log_capture.h"

namespace app_lib::deliberate_exit {
namespace {

using testing::FakeApp;
using testing::FakeEnv;
using testing::LogCapture;

// Fails every delete with EACCES, which is errno 13 on Linux and gives the text expected in the
// log; it overrides nothing else.
struct NoRemove : EnvWrapper {
  using EnvWrapper::EnvWrapper;
  Result<void> remove(const std::string&) override { return Error::from_errno(EACCES); }
};

TEST(DeliberateExitTest, AnExitIsSeenByTheNextLaunchOnly) {
  FakeEnv env;
  env.add_dir("/config");
  FakeApp app;
  EXPECT_FALSE(take_deliberate_exit(env, app));  // first launch

  record_deliberate_exit(env, app);
  std::string digits = env.read_file("/config/deliberate-exit").value();
  // The fake clock counts nanoseconds and the marker milliseconds, hence the division by
  // 1,000,000.
  EXPECT_EQ(digits, std::to_string(env.now_wall_ns() / 1'000'000));

  EXPECT_TRUE(take_deliberate_exit(env, app));
  EXPECT_FALSE(env.has("/config/deliberate-exit"));
  EXPECT_FALSE(take_deliberate_exit(env, app));  // the launch after
}

TEST(DeliberateExitTest, AMarkerThatCannotBeDeletedDoesNotCount) {
  // Otherwise every later crash would look like a deliberate exit.
  FakeEnv env;
  env.add_file("/config/deliberate-exit", "1700000000000");
  FakeApp app;
  NoRemove stuck(env);
  LogCapture logs;
  EXPECT_FALSE(take_deliberate_exit(stuck, app));
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages()[0], "Could not delete the deliberate-exit marker: Permission denied (os error 13)");
}

TEST(DeliberateExitTest, RecordFailuresAreLogged) {
  struct Case {
    const char* name;
    std::string config;
    bool dir_is_file;
    std::string message;
  } cases[] = {
      {"no config dir", "", false,
       "Cannot resolve the config directory for the deliberate-exit marker: the configuration directory is "
       "unavailable"},
      {"dir is a file", "/config", true,
       "Could not record the deliberate exit: failed to create the deliberate-exit marker directory: Not a "
       "directory (os error 20)"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    // A plain file where the directory belongs makes the creation fail with ENOTDIR, errno 20.
    if (c.dir_is_file) env.add_file("/config", "x");
    FakeApp app;
    app.config = c.config;
    LogCapture logs;
    record_deliberate_exit(env, app);
    ASSERT_EQ(logs.messages().size(), 1u) << c.name;
    EXPECT_EQ(logs.messages()[0], c.message) << c.name;
    EXPECT_EQ(logs.records()[0].level, log::Level::kWarn);
  }
}

TEST(DeliberateExitTest, ClockBeforeTheEpochWritesZero) {
  FakeEnv env;
  env.add_dir("/config");
  // Cancels the current time and steps 5 ns further back, so the clock reads -5 whatever it
  // started at.
  env.advance(-env.now_wall_ns() - 5);
  FakeApp app;
  record_deliberate_exit(env, app);
  EXPECT_EQ(env.read_file("/config/deliberate-exit").value(), "0");
}

TEST(DeliberateExitTest, LaunchScriptFillsTheTemplate) {
  EXPECT_EQ(launch_info_script(true, false, 1234),
            "window.__PELLIMAR_LAUNCH__ = { deliberatePreviousExit: true, afterAppliedUpdate: false, id: \"1234\" };");
  // A negative id comes out as 0, and the id is a quoted string in the script.
  EXPECT_EQ(launch_info_script(false, true, -1),
            "window.__PELLIMAR_LAUNCH__ = { deliberatePreviousExit: false, afterAppliedUpdate: true, id: \"0\" };");
}

}  // namespace
}  // namespace app_lib::deliberate_exit
