#pragma once

// The release log: warning-level records of the host, appended to
// `{log dir}/Pellimar.log`. When a line would carry the file past 200000
// bytes, the file is renamed to `Pellimar_{YYYY-MM-DD_HH-MM-SS}.log` (local
// time) and a fresh one begins; exactly one rotated file is kept.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/env.h"

namespace app_lib::release_log {

inline constexpr uint64_t kMaxFileBytes = 200000;
inline constexpr const char* kFileStem = "Pellimar";

// `$XDG_STATE_HOME/{identifier}/logs`, with `$HOME/.local/state` when the
// variable is unset or not absolute. Fails without either.
Result<std::string> log_directory(Env& env, const std::string& identifier);

class RotatingLog {
 public:
  RotatingLog(Env& env, std::string dir, uint64_t max_bytes = kMaxFileBytes, std::string stem = kFileStem);

  // Creates the directory and opens the current file for appending (created
  // when missing). Call once before write_line.
  Result<void> open();

  // Appends `line` and a newline. Thread-safe.
  Result<void> write_line(std::string_view line);

  std::string current_path() const { return dir_ + "/" + stem_ + ".log"; }

 private:
  Result<void> rotate();

  Env& env_;
  std::string dir_;
  uint64_t max_bytes_;
  std::string stem_;
  std::mutex mu_;
  uint64_t size_ = 0;
};

// Opens the release log under `log_directory` and routes every host log record
// at warning level or above into it, for the rest of the process. Main thread,
// once, from the setup hook. On failure nothing is attached.
Result<void> attach(Env& env, const std::string& identifier);

}  // namespace app_lib::release_log
