#pragma once

// The updater's two milestones as release-log lines (command log_update_event).

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/env.h"

namespace app_lib::release_log {

enum class UpdateEvent {
  kDownloaded,  // "downloaded": an update waits for the user
  kApplying,    // "applying": the user confirmed; the install starts now
};

// The wire names; nothing for any other text.
std::optional<UpdateEvent> parse_update_event(const std::string& name);

// "[updater] downloaded {v}, waiting for the user" or
// "[updater] user confirmed, applying {v}", with the sanitised version.
std::string update_log_line(UpdateEvent event, const std::string& version);

// The blocking body of log_update_event: writes the line at warning level
// (target app_lib::release_log), then, for kApplying, the update marker.
void record_update_event(Env& env, AppHandle& app, UpdateEvent event, const std::string& version);

}  // namespace app_lib::release_log
