#pragma once

#include "ipc/router.h"

namespace app_lib::fs {

// Registers the file commands of the tracked folders (text, binary and
// export files, moves, renames, copies, Trash, folder creation and path
// queries): each decodes its arguments, runs its worker on the blocking pool
// and answers with the worker's result or its message as a JSON string.
void register_fs_commands(Router& router);

}  // namespace app_lib::fs
