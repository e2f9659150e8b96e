#pragma once

#include "git/runner.h"
#include "ipc/router.h"

namespace app_lib {

// What modules need beyond the router's Env, built once by the program's
// assembly (the application, or a test) and outliving the router.
struct ModuleParts {
  git::GitContext& git;
};

// Each host module replaces the placeholders of its commands here, after the
// table of all commands is registered. One line per module in modules.cc.
void register_module_commands(Router& router, const ModuleParts& parts);

}  // namespace app_lib
