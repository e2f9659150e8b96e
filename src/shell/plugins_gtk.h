#pragma once

// The shell's own plug-ins on GTK: dialogs, deep links, the opener, the
// clipboard, the updater and the app queries.

#include "shell/shell.h"

namespace app_lib::shell {

Plugin dialog_plugin();
Plugin deep_link_plugin();
Plugin opener_plugin();
Plugin clipboard_plugin();
Plugin updater_plugin();
Plugin app_plugin();
// Window and web-view actions of the main window the page may ask for.
Plugin window_plugin();
Plugin webview_plugin();
// Well-known folders of the user, by the page's numeric folder codes.
Plugin path_plugin();

}  // namespace app_lib::shell
