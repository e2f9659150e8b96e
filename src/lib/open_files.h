#pragma once

// Files opened from the operating system, held until the page asks for them.

#include <mutex>
#include <string>
#include <vector>

namespace app_lib {

class OpenFilesState {
 public:
  // Queues paths; returns true when the page is ready and should be told now.
  bool push(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    for (auto& p : paths) paths_.push_back(std::move(p));
    return ready_;
  }
  // Marks the page ready and drains the queue in one step.
  std::vector<std::string> take_pending() {
    std::lock_guard lock(mu_);
    ready_ = true;
    std::vector<std::string> out;
    out.swap(paths_);
    return out;
  }
  // A page (re)load is not ready until it drains again, so paths that arrive
  // meanwhile wait in the queue instead of being emitted to nobody.
  void mark_not_ready() {
    std::lock_guard lock(mu_);
    ready_ = false;
  }

 private:
  std::mutex mu_;
  bool ready_ = false;
  std::vector<std::string> paths_;
};

}  // namespace app_lib
