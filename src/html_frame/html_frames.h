#pragma once

// The registry of open preview frames, by token. The navigation guard asks it
// whether a frame address is live.

#include <mutex>
#include <set>
#include <string>

namespace app_lib::html_frame {

class HtmlFrames {
 public:
  // True while a frame registered under exactly `token` is open.
  bool is_live(const std::string& token) const {
    std::lock_guard lock(mu_);
    return live_.count(token) == 1;
  }

 protected:
  mutable std::mutex mu_;
  std::set<std::string> live_;
};

}  // namespace app_lib::html_frame
