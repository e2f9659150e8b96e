#pragma once

// POSIX implementations of the git module's process and file interfaces
// (src/git/system.h). No GTK; the unit tests link them.

#include <string>
#include <utility>

#include "git/runner.h"
#include "git/system.h"

namespace app_lib::shell {

// posix_spawn into a new process group with an empty signal mask (the
// runtime's pool threads block signals, and a child would inherit that), one
// drain thread per pipe, a pidfd to wake on exit (30 ms polling where there is
// none), SIGTERM/SIGKILL to the whole group on timeout, and every child reaped.
class PosixGitProcessRunner : public git::ProcessRunner {
 public:
  Result<git::ProcessOutcome> run(const git::ProcessRequest& request) override;
};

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

  PosixGitProcessRunner processes;
  PosixGitFiles files;
  git::GitProgram program;
  git::GitContext context{processes, files, program};
};

}  // namespace app_lib::shell
