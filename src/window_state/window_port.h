#pragma once

// The window queries and changes that frame persistence needs, answered on the
// main thread by the shell (GTK) or by a fake in tests. Positions and sizes
// are physical pixels unless a method says logical.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.h"

namespace app_lib::window_state {

struct PhysicalPoint {
  int32_t x = 0, y = 0;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
};
struct MonitorInfo {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale = 1.0;
};

class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;
  // Whether the window "main" exists.
  virtual bool exists() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPoint> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  virtual std::vector<MonitorInfo> available_monitors() = 0;
  virtual Result<void> set_inner_size(uint32_t logical_width, uint32_t logical_height) = 0;
  virtual Result<void> set_position(int32_t logical_x, int32_t logical_y) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  // Without a main window: asks every window to show, ignoring failures.
  virtual void show_all_windows() = 0;
  // False where the windowing system neither reports nor accepts window
  // positions (Wayland): then only the size is kept and restored.
  virtual bool can_position() { return true; }
};

}  // namespace app_lib::window_state
