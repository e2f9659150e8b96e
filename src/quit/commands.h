#pragma once

#include "ipc/router.h"

namespace app_lib::quit {

// Registers quit_ack, set_window_close_guard and quit_without_saving.
void register_quit_commands(Router& router);

}  // namespace app_lib::quit
