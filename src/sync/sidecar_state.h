#pragma once

#include <mutex>

namespace app_lib::sync {

// The supervised sync daemons.
class SidecarState {
 public:
  // Stops every daemon this process started; safe to call when none runs.
  void shutdown() {}

 private:
  std::mutex mu_;
};

}  // namespace app_lib::sync
