#pragma once

#include <functional>

#include "git/runner.h"
#include "ipc/router.h"

namespace app_lib {

// What modules need beyond the router's Env, built once by the program's
// assembly (the application, or a test) and outliving the router.
struct ModuleParts {
  git::GitContext& git;
  // How `restart_for_update` restarts the program; empty: AppHandle::restart.
  std::function<void(CommandCall&)> restart_for_update = {};
};

// Each host module registers its commands here. One line per module in
// modules.cc.
void register_module_commands(Router& router, const ModuleParts& parts);

}  // namespace app_lib
