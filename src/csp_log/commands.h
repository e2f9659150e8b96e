#pragma once

#include "ipc/router.h"

namespace app_lib::csp_log {

// Registers log_csp_violation.
void register_csp_log_commands(Router& router);

}  // namespace app_lib::csp_log
