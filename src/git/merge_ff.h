#pragma once

// "Pull repository" in two host steps: fetch the current branch's upstream,
// then move the branch to it by fast-forward only. The host never merges,
// rebases, stashes or asks for credentials; whatever would need a decision
// or a password stops the pull with a `pull_` code.

#include <string>
#include <string_view>

#include "core/result.h"
#include "git/repo.h"
#include "git/runner.h"

namespace app_lib::git {

// The error of a failed fetch from its standard error: authentication
// patterns first, then network patterns, case-insensitively. Pure.
Error classify_fetch_failure(std::string_view stderr_text);
// The error of a refused fast-forward from its standard error. Pure.
Error classify_merge_failure(std::string_view stderr_text);

// The root of the repository holding `folder_path` when it is on a branch
// with an upstream. Errors: guards, `pull_not_a_repository`,
// `pull_detached_head`, `pull_failed`, `pull_no_upstream`, runner errors.
Result<std::string> resolve_pull_target(GitContext& ctx, const std::string& folder_path, const Roots& roots);

// `git_fetch`: fetch of the upstream, at most 120 s (then SIGTERM, 2 s, SIGKILL).
Result<void> fetch_upstream_sync(GitContext& ctx, const std::string& folder_path, const Roots& roots);

// `git_merge_ff`: `merge --ff-only` to the upstream; local changes, local
// commits and hooks stop it with their own codes. Blocking.
Result<void> merge_ff_sync(GitContext& ctx, const std::string& folder_path, const Roots& roots);

}  // namespace app_lib::git
