/*
 * Registers a callback as the log sink, cuts each line down to the text after its "[target] "
 * marker and stores it under a mutex that the readers share. The readers return copies, so a test
 * may go on logging while it looks at a result.
 */
#pragma once

// Captures host log records for the life of the object (tests only).

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace app_lib::testing {

class LogCapture {
 public:
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    log::set_sink([this](log::Level level, std::string_view target, std::string_view line) {
      std::string marker = "[" + std::string(target) + "] ";
      // Whatever precedes the marker is dropped along with it; a line without the marker is kept
      // whole.
      size_t at = line.find(marker);
      std::lock_guard lock(mu_);
      records_.push_back({level, std::string(target),
                          at == std::string_view::npos ? std::string(line)
                                                       : std::string(line.substr(at + marker.size()))});
    });
  }
  // The callback holds `this`, so it is taken out before the records go away.
  ~LogCapture() { log::set_sink(nullptr); }

  std::vector<Record> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

}  // namespace app_lib::testing
