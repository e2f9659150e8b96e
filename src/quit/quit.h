#pragma once

// Quitting the application and closing the main window. The page may hold
// unsaved text, so a close goes to the page, which decides; two timers make
// sure a page that cannot answer does not keep the application alive:
//   - a menu quit exits with code 0 after 5 s unless the page acknowledged it
//     (whatever the close guard says);
//   - a close request of the main window destroys the window after 15 s unless
//     the page acknowledged it, holds the close guard, or a newer close request
//     replaced it.
// Log target app_lib::quit.

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/app_handle.h"
#include "core/env.h"
#include "quit/quit_state.h"

namespace app_lib::quit {

inline constexpr std::chrono::milliseconds kQuitTimeout{5000};
inline constexpr std::chrono::milliseconds kCloseWatchdog{15000};

// What the protocol needs of the running application and its main window. The
// shell implements it over GTK; tests use a fake with a manual clock.
class QuitHost {
 public:
  virtual ~QuitHost() = default;
  virtual QuitState& state() = 0;
  // Main thread. Gives the main window a close request, exactly as its close
  // button would. False when there is no main window.
  virtual bool request_main_window_close() = 0;
  // Main thread. Destroys the main window without a further close request.
  virtual void destroy_main_window() = 0;
  // Any thread. Exits the application with `code` through the normal exit road.
  virtual void exit_app(int code) = 0;
  // Any thread.
  virtual void post_to_main(Task task) = 0;
  // Runs `task` on a thread of its own after `delay`; nothing cancels or joins it.
  virtual void start_timer(std::chrono::milliseconds delay, Task task) = 0;
};

// Menu item "pl-app-quit", main thread: a new quit request, its 5 s timer, then
// a close request of the main window (without a window only the timer runs).
void request_quit(const std::shared_ptr<QuitHost>& host);

// Every close request of the main window, main thread: a new close request and
// its 15 s watchdog. The close itself is left to the page.
void note_close_requested(const std::shared_ptr<QuitHost>& host);

// The two timers for generation `generation`.
void quit_timer(const std::shared_ptr<QuitHost>& host, uint64_t generation);
void close_watchdog(const std::shared_ptr<QuitHost>& host, uint64_t generation);

// Main thread: destroys the main window when the close request `generation` is
// still unanswered and the page holds no guard.
void force_close_if_unanswered(QuitHost& host, uint64_t generation);

// quit_without_saving: the process exits with code 0.
void quit_now(AppHandle& app);

}  // namespace app_lib::quit
