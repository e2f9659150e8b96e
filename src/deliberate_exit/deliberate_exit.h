#pragma once

// The deliberate-exit marker: written when the program leaves through its
// normal exit road, consumed by the next launch. Its presence at launch means
// the previous instance did not crash; the page reads the answer from the
// global `__PELLIMAR_LAUNCH__`.
//
// File `deliberate-exit` in the configuration directory: milliseconds since
// the Unix epoch in decimal digits, no newline. Log target
// app_lib::deliberate_exit. Nothing here can stop the program.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/env.h"

namespace app_lib::deliberate_exit {

inline constexpr const char* kMarkerName = "deliberate-exit";
inline constexpr const char* kPluginName = "deliberate-exit";

// `deliberate-exit` in the configuration directory; nothing (logged) when the
// directory is unknown.
std::optional<std::string> marker_path(AppHandle& app);

// At launch, main thread: true when the marker was there and is now gone. A
// marker that cannot be deleted answers false, so that a stuck file cannot make
// every later crash look deliberate.
bool take_deliberate_exit(Env& env, AppHandle& app);

// On the Exit run event, main thread, after the daemon shutdown: writes the
// current time. Failures are logged.
void record_deliberate_exit(Env& env, AppHandle& app);

// The page init script of the "deliberate-exit" plug-in, which defines
// `__PELLIMAR_LAUNCH__`; `now_wall_ns` becomes the launch id ("0" before the
// epoch).
std::string launch_info_script(bool deliberate_previous_exit, bool after_applied_update,
                               int64_t now_wall_ns);

}  // namespace app_lib::deliberate_exit
