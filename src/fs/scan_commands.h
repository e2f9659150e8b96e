#pragma once

#include "ipc/router.h"

namespace app_lib::fs {

// Registers the folder-reading commands: the tree scan (progress events
// "fs:scan-progress", errors as {error_type, message}), the scan
// fingerprint, the one-folder listing, the recent-image statuses and the
// home-folder comparison. Each runs its worker on the blocking pool and
// answers with its keys in their documented order.
void register_scan_commands(Router& router);

}  // namespace app_lib::fs
