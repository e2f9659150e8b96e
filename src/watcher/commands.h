#pragma once

#include "ipc/router.h"

namespace app_lib::watcher {

// Registers fs_watch_folder, fs_unwatch_folder and fs_update_watch_empty_dirs.
void register_watcher_commands(Router& router);

}  // namespace app_lib::watcher
