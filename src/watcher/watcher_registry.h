#pragma once

#include <mutex>

namespace app_lib::watcher {

// The active folder watches, by folder id.
class WatcherRegistry {
 public:
  WatcherRegistry() = default;

 private:
  std::mutex mu_;
};

}  // namespace app_lib::watcher
