#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace app_lib {

// The note of an update attempt found at start-up.
struct LaunchNote {
  std::string message;
  bool after_applied_update = false;
};

// Holds the note until the setup hook takes it.
class StartupAfterUpdateState {
 public:
  explicit StartupAfterUpdateState(std::optional<LaunchNote> note) : note_(std::move(note)) {}
  std::optional<LaunchNote> take() {
    std::lock_guard lock(mu_);
    auto out = std::move(note_);
    note_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<LaunchNote> note_;
};

}  // namespace app_lib
