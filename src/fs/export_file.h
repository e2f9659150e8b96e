#pragma once

// The writer behind exported PDF and Word documents, at the path the user
// chose in the save dialog (so no tracked-folder check).

#include <string>

#include "core/env.h"
#include "core/result.h"

namespace app_lib::fs {

// The staging sibling: "{file name}.{process id}.plexport".
std::string export_staging_path(const std::string& target, int64_t process_id);

// Writes `bytes` to a new staging sibling, flushes it, renames it over the
// target (replacing it) and flushes the directory, under the target's
// exclusive path lock. A failure leaves the target untouched and removes the
// staging file when this call created it. Errors: "path rejected: '..'
// components are not allowed"; "only exported documents may be written here
// (pdf, docx)"; the OS text.
Result<void> fs_write_export_file_sync(Env& env, const std::string& path, const std::string& bytes);

}  // namespace app_lib::fs
