#pragma once

#include <string>

#include "core/env.h"

namespace app_lib {

// Creates `path` and every missing parent (like `mkdir -p`). An existing
// directory is success; an existing non-directory fails with ENOTDIR's text.
Result<void> make_dirs(Env& env, const std::string& path);

}  // namespace app_lib
