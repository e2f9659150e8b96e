/*
 * Holds the pending quit and close requests as optional generation numbers. Both kinds draw from
 * one counter, so a quit and a close do not share a number.
 */
#include "quit/quit_state.h"

namespace app_lib::quit {

uint64_t QuitState::begin_quit() {
  std::lock_guard lock(mu_);
  // Incremented first, so generations start at 1 and a second quit replaces the first.
  quit_request_ = ++next_generation_;
  return *quit_request_;
}

uint64_t QuitState::begin_close() {
  std::lock_guard lock(mu_);
  close_request_ = ++next_generation_;
  return *close_request_;
}

bool QuitState::take_quit_ack() {
  std::lock_guard lock(mu_);
  bool was_quit = quit_request_.has_value();
  quit_request_.reset();
  close_request_.reset();
  return was_quit;
}

void QuitState::set_close_guard(bool active) {
  std::lock_guard lock(mu_);
  close_guard_ = active;
}

bool QuitState::close_guard() const {
  std::lock_guard lock(mu_);
  return close_guard_;
}

bool QuitState::quit_still_pending(uint64_t generation) const {
  std::lock_guard lock(mu_);
  // An empty request equals no number, so an acknowledged quit is not pending.
  return quit_request_ == generation;
}

bool QuitState::close_still_unanswered(uint64_t generation) const {
  std::lock_guard lock(mu_);
  return close_request_ == generation && !close_guard_;
}

}  // namespace app_lib::quit
