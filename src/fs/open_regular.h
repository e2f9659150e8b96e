#pragma once

// Opening a file for reading without ever blocking a worker: a FIFO, socket
// or device under a note's name is refused instead of hanging the pool.

#include <string>

#include "core/result.h"
#include "fs/file_system.h"

namespace app_lib::fs {

struct OpenedFile {
  Fd fd;
  Stat stat;  // status of the opened file
};

// Opens read-only and non-blocking and requires a regular file. A file named
// exactly ".gitignore" must also be a regular file by its status (links
// followed) before it is opened. Errors: the OS text of the failing call;
// ".gitignore is not a regular file"; for a directory the OS text of EISDIR
// (what reading it gives); "path is not a regular file" for other kinds.
Result<OpenedFile> open_regular_for_reading(FileSystem& fs, const std::string& path);

}  // namespace app_lib::fs
