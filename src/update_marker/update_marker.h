#pragma once

// The update marker: written just before an update is installed, claimed by
// the next launch, which then knows whether the update took effect.
//
// Files in the application configuration directory:
//   update-applying                the sanitised target version, no newline
//   update-applying.tmp            staged copy, renamed over update-applying
//   update-applying.consumed.<pid> update-applying after a launch claimed it;
//                                  deleted at once after reading
// Log target: app_lib::update_marker. Nothing here can stop the program:
// every failure is a warning and the launch goes on without a note.

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/env.h"
#include "update_marker/launch_note.h"

namespace app_lib::update_marker {

inline constexpr const char* kMarkerName = "update-applying";

// The first 64 characters of `text`, keeping only ASCII letters, digits,
// ".", "-" and "+". Every version text written to a file or a log line goes
// through this.
std::string sanitize_version(const std::string& text);

// True for "a.b.c" with three non-empty all-digit parts, after cutting at the
// first "+" and then at the first "-" (so "0.2.0-beta.1+7" is a version).
bool is_version(const std::string& text);

// `update-applying` in the configuration directory; nothing (logged) when the
// directory is unknown.
std::optional<std::string> marker_path(AppHandle& app);

// Writes the sanitised `version` to the marker through a temporary file.
// Failures are logged once; the caller goes on either way. Any thread.
void record_applying(Env& env, AppHandle& app, const std::string& version);

// Once per launch, on the main thread before the launch-information plug-in is
// built: renames the marker to `update-applying.consumed.<pid>` (the rename is
// the only guard between racing launches), reads and deletes it, and returns
// the note when it held a valid version. `afterAppliedUpdate` is true when that
// version is the running one.
std::optional<LaunchNote> claim_on_launch(Env& env, AppHandle& app, long pid);

}  // namespace app_lib::update_marker
