#pragma once

#include "ipc/router.h"

namespace app_lib::release_log {

// Registers log_update_event.
void register_release_log_commands(Router& router);

}  // namespace app_lib::release_log
