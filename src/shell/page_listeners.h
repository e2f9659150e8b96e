#pragma once

// Host events the current page of the main webview has subscribed to through
// the event plug-in ("plugin:event|listen"). The shell empties it whenever the
// main webview starts loading a page, so a reloaded or crashed page counts as
// subscribed to nothing until it subscribes again. No GTK here.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace app_lib::shell {

// The event the main window's close requests reach the page with. While the
// page listens to it, a close request is held and left to the page, which
// destroys the window itself when it lets the close go through.
inline constexpr const char* kCloseRequestedEvent = "window:close-requested";

class PageListeners {
 public:
  uint64_t add(const std::string& event) {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    by_id_[id] = event;
    return id;
  }
  void remove(uint64_t id) {
    std::lock_guard lock(mu_);
    by_id_.erase(id);
  }
  bool has(const std::string& event) const {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : by_id_)
      if (e == event) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mu_);
    by_id_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<uint64_t, std::string> by_id_;
  uint64_t next_id_ = 1;
};

}  // namespace app_lib::shell
