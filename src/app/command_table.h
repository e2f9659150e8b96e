#pragma once

#include "app/modules.h"
#include "ipc/router.h"

namespace app_lib {

// Registers every IPC command: the application's own, each module's (each
// module declares its commands' names, argument shapes and handlers in its
// commands.cc), and a placeholder for each command whose module is not part
// of this build, which answers a plain error naming the command. A name
// registered twice throws std::logic_error (Router::add).
void register_commands(Router& router, const ModuleParts& parts);

// Only the placeholders.
void register_placeholder_commands(Router& router);

// The error text of a placeholder.
std::string not_available_message(const std::string& command);

}  // namespace app_lib
