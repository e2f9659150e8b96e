/*
 * Tests the frame format, range check and monitor fit as plain functions, then drives restore and
 * save through a fake window, app and environment. FakeWindow keeps physical pixels and logs the
 * changes asked of it, so a test can check both values and order. The fixture's cache and file
 * system persist through a test, which lets one step's frame become the next step's fallback.
 */
#include "window_state/window_state.h"

#include <gtest/gtest.h>

#include "testing/fake_app.h"
#include "testing/fake_env.h"
#include "testing/log_capture.h"

namespace app_lib::window_state {
namespace {

using testing::FakeApp;
using testing::FakeEnv;
using testing::LogCapture;

// A main window at a physical frame on a set of monitors.
class FakeWindow : public MainWindowPort {
 public:
  bool exists() override { return present; }
  Result<bool> is_fullscreen() override { return fullscreen; }
  Result<bool> is_minimized() override { return false; }
  Result<double> scale_factor() override { return scale; }
  Result<PhysicalPoint> outer_position() override { return PhysicalPoint{x, y}; }
  // Only the decoration separates outer from inner size, so a test sets chrome_w or chrome_h to
  // make restore subtract it.
  Result<PhysicalSize> outer_size() override { return PhysicalSize{w + chrome_w, h + chrome_h}; }
  Result<PhysicalSize> inner_size() override { return PhysicalSize{w, h}; }
  std::optional<MonitorInfo> primary_monitor() override { return primary; }
  std::vector<MonitorInfo> available_monitors() override { return monitors; }
  Result<void> set_inner_size(uint32_t lw, uint32_t lh) override {
    calls.push_back("size " + std::to_string(lw) + "x" + std::to_string(lh));
    // The port takes logical units while the fields are physical, so the scale is applied here and
    // later measurements agree with what was set.
    w = static_cast<uint32_t>(lw * scale);
    h = static_cast<uint32_t>(lh * scale);
    return Ok();
  }
  Result<void> set_position(int32_t lx, int32_t ly) override {
    calls.push_back("move " + std::to_string(lx) + "," + std::to_string(ly));
    x = static_cast<int32_t>(lx * scale);
    y = static_cast<int32_t>(ly * scale);
    return Ok();
  }
  Result<void> show() override {
    calls.push_back("show");
    return Ok();
  }
  Result<void> set_focus() override {
    calls.push_back("focus");
    return Ok();
  }
  void show_all_windows() override { calls.push_back("show all"); }
  bool can_position() override { return positions; }

  bool present = true, fullscreen = false, positions = true;
  double scale = 1.0;
  int32_t x = 0, y = 0;
  uint32_t w = 1280, h = 800, chrome_w = 0, chrome_h = 0;
  std::vector<MonitorInfo> monitors{{0, 0, 1920, 1080, 1.0}};
  std::optional<MonitorInfo> primary = MonitorInfo{0, 0, 1920, 1080, 1.0};
  // Holds the size, move, show and focus requests in call order; the query methods leave no entry.
  std::vector<std::string> calls;
};

class WindowStateTest : public ::testing::Test {
 protected:
  WindowStateTest() { env.add_dir("/config"); }
  // The context holds references to the fixture's members, so changes a test makes to the window
  // after this call are seen through it.
  FrameContext ctx() { return FrameContext{env, app, window, cache}; }
  void save_file(const std::string& text) { env.add_file("/config/window-state.json", text); }

  FakeEnv env;
  FakeApp app;
  FakeWindow window;
  MainWindowFrameCache cache;
};

TEST(WindowFrameTest, FileFormIsExact) {
  EXPECT_EQ(serialize_window_state({120, 80, 1280, 800}),
            "{\n  \"main\": {\n    \"x\": 120,\n    \"y\": 80,\n    \"width\": 1280,\n    \"height\": 800\n  }\n}");
  // A negative x must survive the round trip, which exercises the signed branch of the integer
  // reader.
  EXPECT_EQ(parse_window_state(serialize_window_state({-5, 7, 900, 700})), (WindowFrame{-5, 7, 900, 700}));
  // Each text stops the parser at a different point: syntax, document type, missing or null
  // "main", missing height, a fractional x and a negative width.
  for (const char* bad : {"", "[]", "{}", "{\"main\":null}", "{\"main\":{\"x\":1,\"y\":2,\"width\":900}}",
                          "{\"main\":{\"x\":1.5,\"y\":2,\"width\":900,\"height\":700}}",
                          "{\"main\":{\"x\":1,\"y\":2,\"width\":-900,\"height\":700}}"})
    EXPECT_FALSE(parse_window_state(bad).has_value()) << bad;
}

TEST(WindowFrameTest, Validity) {
  // The cases sit on each limit and one step past it, so a change from <= to < shows up.
  struct Case {
    WindowFrame f;
    bool valid;
  } cases[] = {
      {{0, 0, 480, 400}, true},         {{0, 0, 479, 400}, false},        {{0, 0, 480, 399}, false},
      {{0, 0, 32768, 32768}, true},     {{0, 0, 32769, 800}, false},      {{262144, -262144, 800, 600}, true},
      {{262145, 0, 800, 600}, false},   {{0, -262145, 800, 600}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.f), c.valid) << c.f.x << " " << c.f.width;
}

TEST(WindowFrameTest, FitKeepsFramesOnScreenAndMovesTheRest) {
  const MonitorInfo left{0, 0, 1920, 1080, 1.0}, right{1920, 0, 1920, 1080, 1.0};
  const MonitorInfo hidpi{0, 0, 3840, 2160, 2.0};  // 1920x1080 logical
  struct Case {
    const char* name;
    // A frame from 1500 with width 800 has its last pixel at 2299. With both monitors that lies on
    // the right one and the frame is kept; with only the left it moves to 1920 - 800 = 1120.
    WindowFrame in;
    std::vector<MonitorInfo> monitors;
    // Decides the detached cases, where nothing overlaps: a primary at 0 gives x 1120, while
    // without one the first listed monitor, starting at 1920, gives 1920 + 1920 - 800 = 3040.
    std::optional<MonitorInfo> primary;
    std::optional<WindowFrame> out;
  } cases[] = {
      {"inside", {100, 100, 800, 600}, {left}, left, WindowFrame{100, 100, 800, 600}},
      {"straddling two monitors", {1500, 100, 800, 600}, {left, right}, left, WindowFrame{1500, 100, 800, 600}},
      {"right part off the only monitor", {1500, 100, 800, 600}, {left}, left, WindowFrame{1120, 100, 800, 600}},
      {"bigger than the monitor", {-50, -50, 2500, 1500}, {left}, left, WindowFrame{0, 0, 1920, 1080}},
      {"on a detached monitor", {4000, 200, 800, 600}, {right, left}, left, WindowFrame{1120, 200, 800, 600}},
      {"detached, no primary", {4000, 200, 800, 600}, {right, left}, std::nullopt, WindowFrame{3040, 200, 800, 600}},
      {"scaled monitor in logical units", {1500, 900, 800, 600}, {hidpi}, hidpi, WindowFrame{1120, 480, 800, 600}},
      {"no monitors", {0, 0, 800, 600}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_monitors(c.in, c.monitors, c.primary), c.out) << c.name;
}

TEST_F(WindowStateTest, RestoreSetsTheInnerSizeThenThePositionAndShows) {
  save_file(serialize_window_state({100, 50, 1000, 700}));
  window.chrome_h = 30;  // a title bar: the inner height is 30 less
  auto c = ctx();
  restore_main_window(c, false);
  // Size comes before position, and both before show, so the window first appears in its final
  // place. 700 less the 30 title bar is the 670 requested.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"size 1000x670", "move 100,50", "show"}));
  // The cache receives the outer height of 700, not the inner 670.
  EXPECT_EQ(cache.get(), (WindowFrame{100, 50, 1000, 700}));
}

TEST_F(WindowStateTest, RestoreIgnoresInvalidOrBrokenFilesAndFocusesAfterAnUpdate) {
  // The first text parses but fails the range check by one pixel of width; the second fails in the
  // parser. Both have to end in the same calls.
  for (const char* text : {"{\"main\":{\"x\":0,\"y\":0,\"width\":479,\"height\":700}}", "not json"}) {
    // The fake's log carries over between rounds, so it is emptied to compare each text's calls
    // alone.
    window.calls.clear();
    save_file(text);
    auto c = ctx();
    restore_main_window(c, true);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"})) << text;
    EXPECT_FALSE(cache.get().has_value());
  }
}

TEST_F(WindowStateTest, WithoutPositionsOnlyTheSizeIsRestored) {
  window.positions = false;  // Wayland
  save_file(serialize_window_state({0, 0, 1000, 700}));
  auto c = ctx();
  restore_main_window(c, false);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"size 1000x700", "show"}));
  // The frame is cached although no move was made.
  EXPECT_EQ(cache.get(), (WindowFrame{0, 0, 1000, 700}));
}

TEST_F(WindowStateTest, NoMainWindowShowsEverythingUnrestored) {
  window.present = false;
  save_file(serialize_window_state({100, 50, 1000, 700}));
  LogCapture logs;
  auto c = ctx();
  // Passing true shows that the early return also skips the focus step.
  restore_main_window(c, true);
  EXPECT_EQ(window.calls, std::vector<std::string>{"show all"});
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, log::Level::kError);
  EXPECT_EQ(logs.records()[0].message, "No webview window labelled 'main' \xE2\x80\x94 showing all windows unrestored");
}

TEST_F(WindowStateTest, MovesAreRememberedAndSavedWhenTheWindowCannotBeMeasured) {
  auto c = ctx();
  window.scale = 2.0;
  // At scale 2 these become 100.5, 50, 900.5 and 700, so x and width test the rounding of halves.
  window.x = 201, window.y = 100, window.w = 1801, window.h = 1400;
  on_run_event(c, FrameEvent::kResized);
  EXPECT_EQ(cache.get(), (WindowFrame{101, 50, 901, 700}));  // halves round away from zero

  window.fullscreen = true;  // the last windowed frame is what gets written
  // Would measure as 1920 wide, so a save that wrongly used the fullscreen frame would fail the
  // comparison below.
  window.w = 3840;
  on_run_event(c, FrameEvent::kMoved);
  on_run_event(c, FrameEvent::kCloseRequested);
  EXPECT_EQ(env.read_file("/config/window-state.json").value(), serialize_window_state({101, 50, 901, 700}));

  // Cleared so that the missing window alone forces the fallback.
  window.fullscreen = false;
  window.present = false;  // at exit the window is already gone
  // Differs from what the file already holds, so the check proves that the exit event wrote it.
  cache.set({5, 5, 900, 700});
  on_run_event(c, FrameEvent::kExit);
  EXPECT_EQ(env.read_file("/config/window-state.json").value(), serialize_window_state({5, 5, 900, 700}));
}

TEST_F(WindowStateTest, FailedReplaceLeavesNoTemporaryFile) {
  // Only the rename fails, so saving gets past the directory and temporary file steps and reaches
  // the cleanup.
  struct NoRename : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    Result<void> rename(const std::string&, const std::string&) override { return Error::from_errno(EXDEV); }
  } broken(env);
  LogCapture logs;
  FrameContext c{broken, app, window, cache};
  // The cache is empty here; the frame comes from measuring the fake's default 1280x800 window.
  save_window_state(c);
  EXPECT_FALSE(env.has("/config/window-state.json.tmp"));
  EXPECT_FALSE(env.has("/config/window-state.json"));
  ASSERT_EQ(logs.messages().size(), 1u);
  // rfind from position 0 can only match at the start, so this checks the prefix and leaves the
  // system's error text open.
  EXPECT_EQ(logs.messages()[0].rfind("Failed to save the main window frame: failed to replace the window state: ", 0),
            0u);
}

}  // namespace
}  // namespace app_lib::window_state
