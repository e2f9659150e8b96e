#pragma once

#include "ipc/router.h"

namespace app_lib::file_menu {

// Registers file_menu_bind, file_menu_create, file_menu_install and
// file_menu_set_recents.
void register_file_menu_commands(Router& router);

}  // namespace app_lib::file_menu
