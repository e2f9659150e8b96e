#pragma once

// POSIX implementation of the git module's file interface (src/git/system.h)
// and the git system the program's assembly builds. No GTK; the unit tests
// link them.

#include <string>
#include <utility>

#include "git/runner.h"
#include "git/system.h"
#include "shell/spawn_posix.h"

namespace app_lib::shell {

class PosixGitFiles : public git::GitFiles {
 public:
  Result<std::string> canonicalize(const std::string& path) override;
  Result<FileStat> stat(const std::string& path, bool follow) override;
  Result<std::string> read_prefix(const std::string& path, size_t max_bytes) override;
  bool is_executable_file(const std::string& path) override;
  Result<void> make_private_dir(const std::string& path) override;
  Result<void> create_new_file(const std::string& path, std::string_view data) override;
  Result<void> remove_file(const std::string& path) override;
  Result<std::vector<DirEntry>> list_dir(const std::string& path) override;
  int process_id() override;
};

// The platform's processes and files for the git module, and git as found on
// `search_path`: built once by whoever assembles the program (the
// application, a test, a bench), which hands `context` to the git commands.
// Must outlive every git worker it serves.
class PosixGitSystem {
 public:
  explicit PosixGitSystem(std::string search_path) : program(std::move(search_path)) {}
  PosixGitSystem(const PosixGitSystem&) = delete;
  PosixGitSystem& operator=(const PosixGitSystem&) = delete;

  PosixProcessRunner processes;
  PosixGitFiles files;
  git::GitProgram program;
  git::GitContext context{processes, files, program};
};

}  // namespace app_lib::shell
