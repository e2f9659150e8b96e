/*
 * Carries one fact from a run to the next through a small file: record_deliberate_exit writes it
 * on the way out, and take_deliberate_exit looks for it at launch and removes it. Only the file's
 * presence counts; its digits are not read back here. The caller passes the answer on to
 * launch_info_script, which puts it into script text for the page.
 */
#include "deliberate_exit/deliberate_exit.h"

#include "core/log.h"
#include "core/make_dirs.h"

namespace app_lib::deliberate_exit {

namespace {

constexpr const char* kTarget = "app_lib::deliberate_exit";

// "/a/b" gives "/a"; a path whose only slash leads it, or with none, gives "/", which make_dirs
// accepts at once.
std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> marker_path(AppHandle& app) {
  std::string dir = app.config_dir();
  if (dir.empty()) {
    log::warn(kTarget,
              "Cannot resolve the config directory for the deliberate-exit marker: the configuration "
              "directory is unavailable");
    return std::nullopt;
  }
  return dir + "/" + kMarkerName;
}

bool take_deliberate_exit(Env& env, AppHandle& app) {
  auto path = marker_path(app);
  if (!path) return false;
  // No marker is an ordinary answer, as on a first launch, so it is not logged.
  if (!env.stat(*path, /*follow=*/false).ok()) return false;
  if (auto removed = env.remove(*path); !removed.ok()) {
    log::warn(kTarget, "Could not delete the deliberate-exit marker: " + removed.error().detail());
    return false;
  }
  return true;
}

void record_deliberate_exit(Env& env, AppHandle& app) {
  auto path = marker_path(app);
  if (!path) return;
  // Whole milliseconds, rounded down: 1,500,000,000 ns gives 1500.
  int64_t ms = env.now_wall_ns() / 1'000'000;
  std::string digits = ms > 0 ? std::to_string(ms) : "0";
  if (auto made = make_dirs(env, parent_of(*path)); !made.ok()) {
    log::warn(kTarget, "Could not record the deliberate exit: failed to create the deliberate-exit marker directory: " +
                           made.error().detail());
    return;
  }
  if (auto wrote = env.write_file(*path, digits); !wrote.ok())
    log::warn(kTarget, "Could not record the deliberate exit: failed to write the deliberate-exit marker: " +
                           wrote.error().detail());
}

std::string launch_info_script(bool deliberate_previous_exit, bool after_applied_update,
                               int64_t now_wall_ns) {
  std::string id = now_wall_ns > 0 ? std::to_string(now_wall_ns) : "0";
  // The id is a quoted string because present-day nanosecond counts exceed 2^53, beyond which a
  // JavaScript number cannot hold every integer.
  return std::string("window.__PELLIMAR_LAUNCH__ = { deliberatePreviousExit: ") +
         (deliberate_previous_exit ? "true" : "false") +
         ", afterAppliedUpdate: " + (after_applied_update ? "true" : "false") + ", id: \"" + id + "\" };";
}

}  // namespace app_lib::deliberate_exit
