/*
 * Runs the fs and git modules' command registrations on the router.
 */
#include "lib/modules.h"

#include "fs/commands.h"
#include "git/commands.h"

namespace app_lib {

void register_module_commands(Router& router) {
  fs::register_fs_commands(router);
  git::register_git_commands(router);
}

}  // namespace app_lib
