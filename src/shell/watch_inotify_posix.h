#pragma once

#include "watcher/watch_source.h"

namespace app_lib::shell {

// A recursive inotify watch: every directory below the root gets its own
// watch, also those created after the start. Lost events (a full queue, or
// the per-user watch limit reached below the root) are reported as one
// event with the rescan flag. Idle, the reader thread sleeps in poll().
// Errors: the root's inotify failure as "{strerror} (os error {n})".
Result<std::unique_ptr<watcher::WatchSource>> start_inotify_watch(const std::string& root,
                                                                  watcher::WatchCallback callback,
                                                                  watcher::WatchDirFilter watch_dir = nullptr);

// The factory for the watcher registry.
watcher::WatchSourceFactory inotify_watch_factory();

}  // namespace app_lib::shell
