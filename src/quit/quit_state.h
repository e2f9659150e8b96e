#pragma once

// The page's side of quitting and closing: whether the page holds the close
// guard and whether a quit request waits for the page's acknowledgement.

#include <mutex>

namespace app_lib::quit {

class QuitState {
 public:
  void set_close_guard(bool active) {
    std::lock_guard lock(mu_);
    close_guard_ = active;
  }
  bool close_guard() const {
    std::lock_guard lock(mu_);
    return close_guard_;
  }
  // Every load of the main page starts without a guard.
  void reset_close_guard() { set_close_guard(false); }

  // Records a quit request; returns its number.
  unsigned note_quit_requested() {
    std::lock_guard lock(mu_);
    pending_ = true;
    return ++counter_;
  }
  // True once per pending request: the page acknowledged it.
  bool take_quit_ack() {
    std::lock_guard lock(mu_);
    bool was = pending_;
    pending_ = false;
    return was;
  }

 private:
  mutable std::mutex mu_;
  bool close_guard_ = false;
  bool pending_ = false;
  unsigned counter_ = 0;
};

}  // namespace app_lib::quit
