#pragma once

#include "app/modules.h"
#include "ipc/router.h"

namespace app_lib {

// Registers all 73 IPC commands with their argument shapes. Commands whose
// module is not part of this build answer a plain error naming the command;
// each module replaces its placeholders with `Router::replace_handler`.
void register_commands(Router& router, const ModuleParts& parts);

// Only the table: every command with its argument shapes and a placeholder.
void register_command_table(Router& router);

// The error text of a placeholder.
std::string not_available_message(const std::string& command);

}  // namespace app_lib
