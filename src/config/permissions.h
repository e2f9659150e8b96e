#pragma once

// Which plug-in commands a page may call. One grant: pages of the window
// "main" served from the embedded bundle, for the commands listed in
// permissions.cc; everything else is refused before it runs.

#include <string>
#include <vector>

namespace app_lib::config {

// The full addresses "plugin:{plugin}|{command}" that are granted.
const std::vector<std::string>& allowed_plugin_commands();

// True when `address` may run for a page of window `window_label` whose origin
// is the embedded bundle (`local_origin`).
bool plugin_command_permitted(const std::string& address, const std::string& window_label,
                              bool local_origin);

// The opener's scope: mailto:, tel:, http:// and https:// URLs only.
bool opener_url_permitted(const std::string& url);

}  // namespace app_lib::config
