#pragma once

// Two cheap repository probes. Every doubt answers null or false rather than
// an error: the page treats both as hints.

#include <optional>
#include <string>

#include "core/result.h"
#include "git/repo.h"
#include "git/runner.h"

namespace app_lib::git {

// Largest file (and blob) the line-ending tolerant comparison reads.
inline constexpr uint64_t kMaxMatchBytes = uint64_t{32} << 20;

// `git_index_version`: "{mtime ns}:{size}" of the repository's index file,
// following a ".git" link file (worktrees, submodules) of at most 4096 bytes.
// Nothing for any problem; git is not started. Blocking.
std::optional<std::string> git_index_version_sync(GitFiles& files, const std::string& repo_root);

// `git_index_matches_file`: whether the file at `new_path`, whose
// modification time the page read as `last_modified` (ms since the epoch),
// holds exactly the blob the index records for the tracked `old_path`, also
// when checked out with CRLF line endings (unless attributes transform it).
// Errors: guards, `path_not_found`, `invalid_path`, `file_read_failed`,
// runner errors; every mismatch is false. Blocking.
Result<bool> git_index_matches_file_sync(GitContext& ctx, const std::string& old_path, const std::string& new_path,
                                            const Roots& roots, double last_modified);

}  // namespace app_lib::git
