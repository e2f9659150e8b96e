/*
 * Declares the function that adds the Markdown default-application commands to a router.
 */
#pragma once

#include "ipc/router.h"

namespace app_lib::md_default {

void register_md_default_commands(Router& router);

}  // namespace app_lib::md_default
