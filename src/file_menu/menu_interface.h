#pragma once

// The shell's standard menu interface (plug-in commands "plugin:menu|{name}"
// and "plugin:resources|close") over the main webview's menu table. Objects
// are addressed by rid; results name objects as [rid, id, kind].
//
//   create_default {}                       the Linux default menu bar, [rid, id, "Menu"]
//   items {rid}                             children of a menu or submenu
//   get {rid, id}                           the direct child with that id, or null
//   text / set_text {rid[, text]}
//   is_enabled / set_enabled {rid[, enabled]}
//   set_accelerator {rid, accelerator}      a string, or null to remove it
//   append / prepend {rid, items}           items: rids, or [rid, kind] pairs, or one of them
//   insert {rid, items, position}
//   remove {rid, item}                      the item's first occurrence
//   remove_at {rid, position}               the removed child, or null
//   set_as_app_menu {rid}                   the replaced menu, or null
//   set_as_help_menu_for_nsapp, set_as_window_menu, set_as_windows_menu_for_nsapp {rid}
//                                           accepted; nothing to do on this platform
//   resources|close {rid}

#include <nlohmann/json.hpp>
#include <string>

#include "file_menu/menu_resources.h"

namespace app_lib::file_menu {

// Error code kUnavailable for a command this interface does not have.
Result<nlohmann::json> menu_command(MenuTable& table, const std::string& command, const nlohmann::json& args,
                                    const std::string& product_name);
Result<nlohmann::json> close_resource(MenuTable& table, const nlohmann::json& args);

}  // namespace app_lib::file_menu
