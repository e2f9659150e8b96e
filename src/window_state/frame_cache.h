#pragma once

#include <mutex>
#include <optional>

namespace app_lib::window_state {

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
};

// The last known frame of the main window.
class MainWindowFrameCache {
 public:
  std::optional<Frame> get() const {
    std::lock_guard lock(mu_);
    return frame_;
  }
  void set(Frame f) {
    std::lock_guard lock(mu_);
    frame_ = f;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Frame> frame_;
};

}  // namespace app_lib::window_state
