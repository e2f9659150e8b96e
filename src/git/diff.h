#pragma once

// Unified diffs of one file for the version rail: a commit's change, the file
// between two commits, uncommitted changes, and an old version against the
// file on disk. Every diff has unlimited context, so a single hunk starting
// at line 1 carries the whole newer text, and external diff programs, text
// conversion and clean filters are kept out so the diff shows the file's own
// bytes and runs no program of the repository.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ipc/json_record.h"
#include "git/log.h"
#include "git/repo.h"
#include "git/runner.h"

namespace app_lib::git {

struct GitDiff {
  std::string diff;                       // git's unified diff, "" for no difference
  std::optional<std::string> empty_blob;  // commit diffs without a hunk: the empty blob id
  bool same_bytes_as_previous = false;    // commit diffs: the bytes equal the previous commit's
  std::optional<std::string> previous_sha;
};
// {diff, empty_blob, same_bytes_as_previous, previous_sha}, absent values null.
void to_json(nlohmann::ordered_json& out, const GitDiff& diff);

// 4 to 64 characters, all hexadecimal.
bool is_valid_commit_id(std::string_view sha);
// Whether any line begins "@@ " (a hunk header).
bool has_hunk(std::string_view diff);

// `git_commit_diff`. Errors: guards, `invalid_commit_sha`, `git_command_failed`,
// `historical_path_not_found` (when the commit renamed the file), runner errors.
Result<GitDiff> commit_diff_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                    const std::string& sha, const Roots& roots);

// `git_range_diff`: the file at `older_sha`:`older_path` against
// `newer_sha`:`newer_path`.
Result<GitDiff> range_diff_sync(GitContext& ctx, const std::string& repo_root, const std::string& older_path,
                                   const std::string& older_sha, const std::string& newer_path,
                                   const std::string& newer_sha, const Roots& roots);

// `git_working_diff`: uncommitted changes against HEAD ("" before the first commit).
Result<GitDiff> working_diff_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                     const Roots& roots);

// `git_working_diff_against`: the file at `older_sha`:`older_path` against
// `rel` on disk. A renamed file's old blob goes through a 0600 scratch file
// in `scratch_dir` (created 0700), deleted before the answer.
Result<GitDiff> working_diff_against_sync(GitContext& ctx, const std::string& repo_root,
                                             const std::string& older_path, const std::string& older_sha,
                                             const std::string& rel, const Roots& roots,
                                             const std::string& scratch_dir);

// `{cache_home}/com.pellimar.desktop/git-diff-scratch`, where cache_home is
// $XDG_CACHE_HOME when absolute, else $HOME/.cache. Error: the reason.
Result<std::string> scratch_dir_for(const std::optional<std::string>& xdg_cache_home,
                                       const std::optional<std::string>& home);

// Removes scratch files older than a minute (left by a crash); files of a
// diff in progress, in this or another running instance, are younger.
// Best effort: errors are ignored. Returns how many were removed.
int sweep_scratch_dir(GitFiles& files, const std::string& scratch_dir, int64_t now_wall_ns);

}  // namespace app_lib::git
