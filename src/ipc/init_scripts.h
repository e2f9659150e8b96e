#pragma once

// Scripts the host runs in the main page's top frame before any page script.

#include <string>

namespace app_lib {

// Defines the frozen global `__PELLIMAR_IPC__` {invoke, listen, channel}. The
// launch token lives only in this script's closure; every message carries it.
std::string bridge_init_script(const std::string& launch_token);

// Defines a read-only, non-configurable boolean global unless one exists.
std::string platform_init_script(const std::string& global_name, bool value);

// Opens new-window links and modified clicks through the opener plug-in.
std::string opener_init_script();

// The JavaScript call that hands an event to the bridge's listeners.
std::string event_dispatch_script(const std::string& event, const std::string& payload_json);
std::string channel_dispatch_script(uint64_t channel_id, const std::string& message_json);

}  // namespace app_lib
