#pragma once

// Small POSIX helpers shared by the platform's file code.

#include <sys/stat.h>

#include <cstddef>
#include <limits>
#include <string>

#include "core/env.h"

namespace app_lib::shell {

FileStat to_file_stat(const struct stat& st);

// Reads `path` whole, or its first `max_bytes` bytes.
Result<std::string> read_path(const std::string& path,
                              size_t max_bytes = std::numeric_limits<size_t>::max());

// Writes all of `data` to `path` opened with `flags` (O_WRONLY|O_CREAT plus
// O_TRUNC or O_APPEND), mode 0644.
Result<void> write_path(const std::string& path, const std::string& data, int flags);

}  // namespace app_lib::shell
