#pragma once

// What the git workers need from the operating system beyond the generic
// Env: the host's one process runner (core/process.h), and the few file
// calls of repository checks and scratch files (canonical paths, bounded
// reads, private directories, exclusive creation). The production
// implementations live in the platform layer (src/shell/spawn_posix.cc,
// src/shell/git_files_posix.cc); the program's assembly builds them once and
// hands them to the git commands.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "core/process.h"
#include "core/result.h"

namespace app_lib::git {

class GitFiles {
 public:
  virtual ~GitFiles() = default;
  // Errors carry the OS text "{strerror} (os error {n})" as detail.
  // Symbolic links resolved; the path must exist.
  virtual Result<std::string> canonicalize(const std::string& path) = 0;
  virtual Result<FileStat> stat(const std::string& path, bool follow) = 0;
  // At most `max_bytes` bytes from the start of a file.
  virtual Result<std::string> read_prefix(const std::string& path, size_t max_bytes) = 0;
  // A regular file the current user may execute.
  virtual bool is_executable_file(const std::string& path) = 0;
  // Creates `path` and missing parents with mode 0700; an existing `path`
  // must be a directory (not a link) owned by the user, and is set to 0700.
  virtual Result<void> make_private_dir(const std::string& path) = 0;
  // Creates a new file (fails if anything exists there) with mode 0600 and
  // writes `data`; a partly written file is removed before the error.
  virtual Result<void> create_new_file(const std::string& path, std::string_view data) = 0;
  virtual Result<void> remove_file(const std::string& path) = 0;
  virtual Result<std::vector<DirEntry>> list_dir(const std::string& path) = 0;
  virtual int process_id() = 0;
};

}  // namespace app_lib::git
