/*
 * Turns an updater milestone into one warning-level log line and, when the install starts, the
 * update marker; warning level matters because the release log's sink drops anything below it.
 */
#include "release_log/update_events.h"

#include "core/log.h"
#include "update_marker/update_marker.h"

namespace app_lib::release_log {

std::optional<UpdateEvent> parse_update_event(const std::string& name) {
  if (name == "downloaded") return UpdateEvent::kDownloaded;
  if (name == "applying") return UpdateEvent::kApplying;
  return std::nullopt;
}

std::string update_log_line(UpdateEvent event, const std::string& version) {
  // The version comes from the page, so it is sanitised before it enters the line.
  const std::string v = update_marker::sanitize_version(version);
  if (event == UpdateEvent::kDownloaded) return "[updater] downloaded " + v + ", waiting for the user";
  return "[updater] user confirmed, applying " + v;
}

void record_update_event(Env& env, AppHandle& app, UpdateEvent event, const std::string& version) {
  log::warn("app_lib::release_log", update_log_line(event, version));
  if (event == UpdateEvent::kApplying) update_marker::record_applying(env, app, version);
}

}  // namespace app_lib::release_log
