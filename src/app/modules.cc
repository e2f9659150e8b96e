/*
 * Hands one router to the registration function of each host module in turn, which is how the
 * modules' commands become callable from the page.
 */
#include "app/modules.h"

#include "csp_log/commands.h"
#include "file_menu/commands.h"
#include "fs/commands.h"
#include "fs/scan_commands.h"
#include "git/commands.h"
#include "html_frame/commands.h"
#include "image_assets/commands.h"
#include "local_search/commands.h"
#include "md_default/commands.h"
#include "quit/commands.h"
#include "release_log/commands.h"
#include "watcher/commands.h"

namespace app_lib {

// The order of the calls does not decide who wins a name, since a repeated one throws.
// parts.restart_for_update is not read here: command_table.cc uses it for its own command.
void register_module_commands(Router& router, const ModuleParts& parts) {
  fs::register_fs_commands(router);
  fs::register_scan_commands(router);
  quit::register_quit_commands(router);
  release_log::register_release_log_commands(router);
  csp_log::register_csp_log_commands(router);
  file_menu::register_file_menu_commands(router);
  git::register_git_commands(router, parts.git);
  html_frame::register_html_frame_commands(router);
  image_assets::register_image_assets_commands(router);
  local_search::register_local_search_commands(router);
  md_default::register_md_default_commands(router);
  watcher::register_watcher_commands(router);
}

}  // namespace app_lib
