#pragma once

#include "lib/router.h"

namespace app_lib {

// Each host module replaces the placeholders of its commands here, after the
// table of all commands is registered. One line per module in modules.cc.
void register_module_commands(Router& router);

}  // namespace app_lib
