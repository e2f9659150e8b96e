#pragma once

// Host log records: a level, a target (the module path, e.g.
// "app_lib::navigation_guard") and a message that starts with a bracketed area
// tag. Records go to standard error and, once the release log is attached, to
// its sink as well. Lines meant for the release log are written at warning
// level. No record may carry note contents, paths, queries or tokens.

#include <functional>
#include <string>
#include <string_view>

namespace app_lib::log {

enum class Level { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

std::string_view level_name(Level level);

// A sink receives the formatted line "{timestamp}[{level}][{target}] {message}"
// and the raw parts. Thread-safe; the sink is called under the log's mutex.
using Sink = std::function<void(Level, std::string_view target, std::string_view line)>;

// Replaces the extra sink (nullptr removes it); stderr always receives records.
void set_sink(Sink sink);
// Records above this level are dropped (default: warn; PELLIMAR_LOG=debug raises it).
void set_max_level(Level level);
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);
inline void warn(std::string_view target, std::string_view message) {
  write(Level::kWarn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
  write(Level::kError, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::kDebug, target, message);
}

// "YYYY-MM-DD][HH:MM:SS" in local time: the timestamp part of a line.
std::string timestamp_now();

}  // namespace app_lib::log
