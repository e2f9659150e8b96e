#include "quit/quit.h"

#include <gtest/gtest.h>

#include <map>

#include "quit/quit_state.h"
#include "testing/command_harness.h"

namespace app_lib::quit {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The protocol's view of the application, with a manual clock for the timers
// and a main-thread queue. A close request behaves as GTK's does: the window
// gets a close-request event, which the window-event handler turns into
// note_close_requested.
class FakeHost : public QuitHost, public std::enable_shared_from_this<FakeHost> {
 public:
  QuitState& state() override { return state_; }
  bool request_main_window_close() override {
    if (!window) return false;
    ++close_requests;
    note_close_requested(shared_from_this());
    return true;
  }
  void destroy_main_window() override {
    window = false;
    ++destroyed;
  }
  void exit_app(int code) override { exits.push_back(code); }
  void post_to_main(Task task) override { main_.push_back(std::move(task)); }
  void start_timer(milliseconds delay, Task task) override { timers_.emplace(now_ + delay, std::move(task)); }

  // Moves the clock, firing due timers in order and then the main-thread work.
  void advance(milliseconds by) {
    milliseconds until = now_ + by;
    while (!timers_.empty() && timers_.begin()->first <= until) {
      auto it = timers_.begin();
      now_ = it->first;
      Task t = std::move(it->second);
      timers_.erase(it);
      t();
      run_main();
    }
    now_ = until;
    run_main();
  }
  void run_main() {
    while (!main_.empty()) {
      Task t = std::move(main_.front());
      main_.erase(main_.begin());
      t();
    }
  }

  bool window = true;
  int close_requests = 0;
  int destroyed = 0;
  std::vector<int> exits;

 private:
  QuitState state_;
  milliseconds now_{0};
  std::multimap<milliseconds, Task> timers_;
  std::vector<Task> main_;
};

TEST(QuitTest, UnansweredQuitExitsAfterFiveSecondsWhateverTheGuard) {
  auto host = std::make_shared<FakeHost>();
  host->state().set_close_guard(true);
  request_quit(host);
  EXPECT_EQ(host->close_requests, 1);
  host->advance(4999ms);
  EXPECT_TRUE(host->exits.empty());
  host->advance(1ms);
  EXPECT_EQ(host->exits, std::vector<int>{0});
}

TEST(QuitTest, QuitWithoutAWindowStillExits) {
  auto host = std::make_shared<FakeHost>();
  host->window = false;
  request_quit(host);
  EXPECT_EQ(host->close_requests, 0);
  host->advance(5s);
  EXPECT_EQ(host->exits, std::vector<int>{0});
}

TEST(QuitTest, AcknowledgedQuitNeverExitsOrForcesTheClose) {
  auto host = std::make_shared<FakeHost>();
  request_quit(host);
  host->advance(1s);
  EXPECT_TRUE(host->state().take_quit_ack());  // the close belongs to a quit
  host->advance(60s);
  EXPECT_TRUE(host->exits.empty());
  EXPECT_EQ(host->destroyed, 0);
  EXPECT_FALSE(host->state().take_quit_ack());  // nothing pending any more
}

TEST(QuitTest, SecondQuitReplacesTheFirstTimer) {
  auto host = std::make_shared<FakeHost>();
  request_quit(host);
  host->advance(1s);
  request_quit(host);
  host->advance(4s);  // the first timer fires and finds a newer request
  EXPECT_TRUE(host->exits.empty());
  host->advance(1s);
  EXPECT_EQ(host->exits, std::vector<int>{0});
}

TEST(QuitTest, UnansweredCloseIsForcedAfterFifteenSecondsUnlessGuarded) {
  struct Case {
    const char* name;
    bool guard_at_fire;
    bool acked;
    bool newer_close;
    int destroyed;
  } cases[] = {
      {"guard off", false, false, false, 1},
      {"guard on", true, false, false, 0},
      {"acknowledged", false, true, false, 0},
      {"replaced by a newer close", false, false, true, 1},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeHost>();
    note_close_requested(host);
    if (c.acked) {
      EXPECT_FALSE(host->state().take_quit_ack()) << c.name;  // a plain close
    }
    host->advance(10s);
    if (c.newer_close) note_close_requested(host);
    // The guard is read when the watchdog fires, not when it starts.
    host->state().set_close_guard(c.guard_at_fire);
    host->advance(5s);
    EXPECT_EQ(host->destroyed, c.newer_close ? 0 : c.destroyed) << c.name;
    host->advance(10s);
    EXPECT_EQ(host->destroyed, c.destroyed) << c.name;
    EXPECT_TRUE(host->exits.empty()) << c.name;
  }
}

TEST(QuitTest, PageReloadClearsTheGuardSoThePendingCloseIsForced) {
  auto host = std::make_shared<FakeHost>();
  host->state().set_close_guard(true);
  note_close_requested(host);
  host->advance(3s);
  host->state().reset_close_guard();  // the main page starts loading again
  host->advance(12s);
  EXPECT_EQ(host->destroyed, 1);
}

TEST(QuitCommandsTest, AckGuardAndQuitWithoutSaving) {
  testing::CommandHarness h;
  auto state = std::make_shared<QuitState>();
  h.app.state_map.manage(state);

  auto a = h.call("quit_ack");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, false);  // nothing pending: false, nothing changes

  state->begin_quit();
  state->begin_close();
  EXPECT_EQ(h.call("quit_ack").value, true);
  EXPECT_EQ(h.call("quit_ack").value, false);

  EXPECT_TRUE(h.call("set_window_close_guard", {{"active", true}}).value.is_null());
  EXPECT_TRUE(state->close_guard());
  EXPECT_FALSE(h.call("set_window_close_guard", {{"active", "yes"}}).ok);
  EXPECT_TRUE(state->close_guard());

  EXPECT_TRUE(h.app.exits.empty());
  EXPECT_TRUE(h.call("quit_without_saving").ok);
  EXPECT_EQ(h.app.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace app_lib::quit
