/*
 * Exercises the release log on a fake file system and through the command layer. The directory
 * cases set environment variables, the rotation case drives RotatingLog directly with a 100-byte
 * limit, and the attach case goes through the process-wide log sink. The update-event cases check
 * the line text first, then the whole command, including the marker file.
 */
#include <gtest/gtest.h>

#include "release_log/rotating_log.h"
#include "release_log/update_events.h"
#include "testing/command_harness.h"
#include "testing/log_capture.h"

namespace app_lib::release_log {
namespace {

using testing::CommandHarness;
using testing::FakeEnv;
using testing::LogCapture;

// Sorted, so that the tests can index the result whatever order list_dir gives.
std::vector<std::string> names_in(FakeEnv& env, const std::string& dir) {
  std::vector<std::string> out;
  auto entries = env.list_dir(dir);
  for (const auto& e : entries.value()) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// A relative XDG_STATE_HOME counts as unset, and with neither variable the call must fail: a case
// without `dir` expects an error.
TEST(ReleaseLogTest, DirectoryFollowsXdgStateHomeElseHome) {
  struct Case {
    std::optional<std::string> state, home;
    std::optional<std::string> dir;
  } cases[] = {
      {"/s", "/h", "/s/com.pellimar.desktop/logs"},
      {std::nullopt, "/h", "/h/.local/state/com.pellimar.desktop/logs"},
      {"relative", "/h", "/h/.local/state/com.pellimar.desktop/logs"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    if (c.state) env.set_env("XDG_STATE_HOME", *c.state);
    if (c.home) env.set_env("HOME", *c.home);
    auto dir = log_directory(env, "com.pellimar.desktop");
    ASSERT_EQ(dir.ok(), c.dir.has_value());
    if (c.dir) {
      EXPECT_EQ(*dir, *c.dir);
    }
  }
}

TEST(ReleaseLogTest, RotatesBeforeTheLimitAndKeepsOneRotatedFile) {
  FakeEnv env;
  // open() must take the 90 bytes already there into its count; starting from 0 would put the
  // rotation too late.
  env.add_file("/logs/Pellimar.log", std::string(90, 'x'));
  env.add_file("/logs/Pellimar_2020-01-01_00-00-00.log", "old");
  env.add_file("/logs/other.txt", "not ours");
  RotatingLog log(env, "/logs", /*max_bytes=*/100);
  ASSERT_TRUE(log.open().ok());

  ASSERT_TRUE(log.write_line("12345678").ok());  // 90 + 9 = 99: still fits
  EXPECT_EQ(env.read_file("/logs/Pellimar.log")->size(), 99u);
  ASSERT_TRUE(log.write_line("ab").ok());  // would make 102: rotate first
  EXPECT_EQ(env.read_file("/logs/Pellimar.log").value(), "ab\n");

  // In byte order `.` sorts before `_` and `P` before `o`, so the current file comes first, the
  // rotated one second, other.txt last.
  auto names = names_in(env, "/logs");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "Pellimar.log");
  EXPECT_NE(names[1], "Pellimar_2020-01-01_00-00-00.log");
  EXPECT_EQ(names[1].rfind("Pellimar_", 0), 0u);
  EXPECT_EQ(env.read_file("/logs/" + names[1])->size(), 99u);
  EXPECT_EQ(names[2], "other.txt");
}

TEST(ReleaseLogTest, AttachedLogKeepsWarningsAndDropsLowerRecords) {
  FakeEnv env;
  env.set_env("XDG_STATE_HOME", "/state");
  ASSERT_TRUE(attach(env, "com.pellimar.desktop").ok());
  // With debug records let through, it is the sink's own level test that has to drop the second
  // one.
  log::set_max_level(log::Level::kDebug);
  log::warn("app_lib::csp_log", "[csp] blocked img-src from https://h.example");
  log::debug("app_lib", "too chatty");
  log::set_max_level(log::Level::kWarn);
  // The sink owns a RotatingLog that refers to this test's `env`; detach it before `env` goes
  // away.
  log::set_sink(nullptr);
  std::string text = env.read_file("/state/com.pellimar.desktop/logs/Pellimar.log").value();
  EXPECT_NE(text.find("[WARN][app_lib::csp_log] [csp] blocked img-src from https://h.example\n"), std::string::npos);
  EXPECT_EQ(text.find("too chatty"), std::string::npos);
}

TEST(UpdateEventTest, LinesCarryTheSanitisedVersion) {
  EXPECT_EQ(update_log_line(UpdateEvent::kDownloaded, "0.2.0"), "[updater] downloaded 0.2.0, waiting for the user");
  // The space and the slash are dropped, the `x` stays: `0.2.0 /x` becomes `0.2.0x`.
  EXPECT_EQ(update_log_line(UpdateEvent::kApplying, "0.2.0 /x"), "[updater] user confirmed, applying 0.2.0x");
}

TEST(UpdateEventTest, CommandLogsAndOnlyApplyingWritesTheMarker) {
  CommandHarness h;
  h.env.add_dir("/config");
  LogCapture logs;
  struct Case {
    const char* event;
    bool ok;
    std::optional<std::string> line;
    bool marker;
  } cases[] = {
      {"downloaded", true, "[updater] downloaded 0.2.0, waiting for the user", false},
      {"installed", false, std::nullopt, false},
      {"applying", true, "[updater] user confirmed, applying 0.2.0", true},
  };
  // The order matters: the marker file stays once written, so the applying case has to come last.
  for (const auto& c : cases) {
    size_t before = logs.messages().size();
    auto a = h.call("log_update_event", {{"event", c.event}, {"version", "0.2.0"}});
    EXPECT_EQ(a.ok, c.ok) << c.event;
    if (c.ok) {
      EXPECT_TRUE(a.value.is_null()) << c.event;
    }
    auto messages = logs.messages();
    if (c.line) {
      ASSERT_EQ(messages.size(), before + 1) << c.event;
      EXPECT_EQ(messages.back(), *c.line);
      EXPECT_EQ(logs.records().back().target, "app_lib::release_log");
    } else {
      EXPECT_EQ(messages.size(), before) << c.event;
    }
    EXPECT_EQ(h.env.has("/config/update-applying"), c.marker) << c.event;
  }
  EXPECT_EQ(h.env.read_file("/config/update-applying").value(), "0.2.0");
}

}  // namespace
}  // namespace app_lib::release_log
