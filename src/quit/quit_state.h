#pragma once

// The host's side of quitting and closing the main window. One mutex over all
// fields; every operation holds it only while it reads or writes them.
//
// A quit from the menu and a close request of the main window each take a new
// generation; a timer that wakes up for an older generation finds it replaced
// and does nothing. Both requests are cleared only by the page's
// acknowledgement (quit_ack), never by a page load.

#include <cstdint>
#include <mutex>
#include <optional>

namespace app_lib::quit {

class QuitState {
 public:
  // A menu quit starts: returns its generation, now the pending quit request.
  uint64_t begin_quit();
  // A close request of the main window: returns its generation, now the
  // pending close request.
  uint64_t begin_close();

  // The page answered a close request: true when a quit request was pending
  // (the close belongs to an application quit). Clears both requests.
  bool take_quit_ack();

  void set_close_guard(bool active);
  // Every load of the main page starts unguarded.
  void reset_close_guard() { set_close_guard(false); }
  bool close_guard() const;

  // The quit request is still `generation`.
  bool quit_still_pending(uint64_t generation) const;
  // The close request is still `generation` and the page holds no guard.
  bool close_still_unanswered(uint64_t generation) const;

 private:
  mutable std::mutex mu_;
  std::optional<uint64_t> quit_request_;
  std::optional<uint64_t> close_request_;
  uint64_t next_generation_ = 0;
  bool close_guard_ = false;
};

}  // namespace app_lib::quit
