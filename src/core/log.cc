/*
 * Formats log records and writes them to standard error and an optional sink; one mutex guards the
 * sink, the level limit and the output order. The write function builds its line before taking the
 * lock and checks the level itself, so callers need enabled only to skip preparing a message.
 */
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace app_lib::log {

namespace {
std::mutex g_mutex;
Sink g_sink;
Level g_max = Level::kWarn;
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
  }
  return "";
}

void set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void set_max_level(Level level) {
  std::lock_guard lock(g_mutex);
  g_max = level;
}

bool enabled(Level level) {
  std::lock_guard lock(g_mutex);
  return static_cast<int>(level) <= static_cast<int>(g_max);
}

std::string timestamp_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "[%Y-%m-%d][%H:%M:%S]", &tm);
  return buf;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::string line = timestamp_now();
  line += "[";
  line += level_name(level);
  line += "][";
  line += target;
  line += "] ";
  line += message;
  std::lock_guard lock(g_mutex);
  // Larger numbers are less severe: with the limit at kWarn (2), kError (1) passes and kInfo (3)
  // is dropped.
  if (static_cast<int>(level) > static_cast<int>(g_max)) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // g_mutex is still held and not recursive, so a sink must not call back into this log.
  if (g_sink) g_sink(level, target, line);
}

}  // namespace app_lib::log
