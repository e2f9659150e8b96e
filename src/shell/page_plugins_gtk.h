#pragma once

// The shell's event, menu and resource plug-ins ("plugin:{name}|{command}").

#include "shell/shell.h"

namespace app_lib::shell {

// listen {event} -> listener id, unlisten {eventId}: which host events the
// current page takes (App::page_listeners).
Plugin event_plugin();
// The menu interface over the main webview's menu table (file_menu/menu_interface.h).
Plugin menu_plugin();
// close {rid}: forgets a menu object's rid.
Plugin resources_plugin();

}  // namespace app_lib::shell
