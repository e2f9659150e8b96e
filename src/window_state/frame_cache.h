#pragma once

// The main window's frame in logical units, and the last one seen.

#include <cstdint>
#include <mutex>
#include <optional>

namespace app_lib::window_state {

struct WindowFrame {
  int32_t x = 0;  // outer top-left corner
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const WindowFrame&) const = default;
};

// 480 <= width <= 32768, 400 <= height <= 32768, |x| and |y| <= 262144.
bool is_valid(const WindowFrame& frame);

// The last known frame of the main window; empty until the first restore,
// move or resize.
class MainWindowFrameCache {
 public:
  std::optional<WindowFrame> get() const {
    std::lock_guard lock(mu_);
    return frame_;
  }
  void set(WindowFrame f) {
    std::lock_guard lock(mu_);
    frame_ = f;
  }

 private:
  mutable std::mutex mu_;
  std::optional<WindowFrame> frame_;
};

}  // namespace app_lib::window_state
