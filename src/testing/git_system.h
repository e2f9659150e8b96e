#pragma once

// The git module's real processes and files for command tests that register
// the whole command table: git is looked up on the test's own PATH, as the
// application looks it up on its own.

#include <cstdlib>

#include "app/modules.h"
#include "shell/git_posix.h"

namespace app_lib::testing {

class TestGitSystem : public shell::PosixGitSystem {
 public:
  TestGitSystem() : PosixGitSystem(std::getenv("PATH") ? std::getenv("PATH") : "") {}
  ModuleParts parts() { return ModuleParts{context}; }
};

}  // namespace app_lib::testing
