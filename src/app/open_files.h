#pragma once

// Files opened from the operating system, held until the page asks for them.

#include <mutex>
#include <string>
#include <vector>

namespace app_lib {

// The local paths of the URLs the system asked to open, in order. Only file
// URLs whose host is empty or "localhost" name a file here; a file on another
// machine, or any other URL, is dropped. The path is percent-decoded; bytes
// that are not UTF-8 become U+FFFD, as the page can only carry text.
std::vector<std::string> opened_urls_to_paths(const std::vector<std::string>& urls);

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
