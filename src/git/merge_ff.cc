/*
 * Updates a branch from its upstream in two separate steps, a fetch and a fast-forward, and turns
 * each git failure into a specific error. Both steps first call resolve_pull_target, so the
 * repository, branch and upstream are checked again each time and nothing is carried over in
 * memory. The fetch has to come first, since the merge only moves to what the upstream ref already
 * holds locally. When git fails, its exit codes are used where they are decisive and its standard
 * error is searched otherwise.
 */
#include "git/merge_ff.h"

#include <span>

#include "core/log.h"
#include "git/text.h"

namespace app_lib::git {

namespace {

constexpr std::string_view kTarget = "app_lib::git";

// Patterns must be lower case, because they are compared with lower-cased text. The open
// parenthesis is left unclosed so that "(publickey,password)" matches as well as "(publickey)".
constexpr std::string_view kAuthPatterns[] = {
    "could not read username for",
    "could not read password for",
    "terminal prompts disabled",
    "authentication failed for",
    "permission denied (publickey",
    "permission denied (password",
    "permission denied (keyboard-interactive",
    "host key verification failed",
    "http basic: access denied",
    "requested url returned error: 401",
    "requested url returned error: 403",
};

// These are substrings: "could not resolve host" also covers ssh's "could not resolve hostname".
constexpr std::string_view kNetworkPatterns[] = {
    "could not resolve host", "connection refused",      "connection timed out", "operation timed out",
    "network is unreachable", "failed to connect to",    "unable to access 'http",
};

bool contains_any(std::string_view text, std::span<const std::string_view> patterns) {
  for (auto p : patterns)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

Error classify_fetch_failure(std::string_view stderr_text) {
  std::string lower = ascii_lower(lossy_utf8(stderr_text));
  if (contains_any(lower, kAuthPatterns))
    return Error(ErrorCode::kPullAuthFailed, "the remote refused the credentials this app can use");
  if (contains_any(lower, kNetworkPatterns))
    return Error(ErrorCode::kPullNetwork, "the remote could not be reached");
  return Error(ErrorCode::kPullFailed, "git could not fetch from the remote");
}

Error classify_merge_failure(std::string_view stderr_text) {
  std::string lower = ascii_lower(lossy_utf8(stderr_text));
  if (lower.find("would be overwritten") != std::string::npos)
    return Error(ErrorCode::kPullLocalChanges, "the pull would overwrite local changes");
  // Both parts are required, so "aborted by the user" falls through to the general error.
  if (lower.find("aborted by") != std::string::npos && lower.find("hook") != std::string::npos)
    return Error(ErrorCode::kPullHookFailed, "a repository hook stopped the update");
  return Error(ErrorCode::kPullFailed, "git could not fast-forward the branch");
}

Result<std::string> resolve_pull_target(GitContext& ctx, const std::string& folder_path, const Roots& roots) {
  auto found = resolve_folder_repo_sync(ctx, folder_path, roots);
  if (!found) return found.error();
  if (!found.value())
    return Error(ErrorCode::kPullNotARepository, "the folder is not inside a git repository");
  std::string root = std::move(*found.value());

  auto branch = run_git(ctx, {"-C", root, "symbolic-ref", "-q", "HEAD"});
  if (!branch) return branch.error();
  if (!branch->success) {
    // With -q, symbolic-ref exits with 1 when HEAD is not a symbolic ref. Other failures say
    // nothing about a detached HEAD and get the general code.
    if (branch->exited && branch->code == 1)
      return Error(ErrorCode::kPullDetachedHead, "HEAD is detached, so there is no branch to update");
    return Error(ErrorCode::kPullFailed, "git could not read the current branch");
  }
  auto upstream = run_git(ctx, {"-C", root, "rev-parse", "--symbolic-full-name", "@{u}"});
  if (!upstream) return upstream.error();
  if (!upstream->success)
    return Error(ErrorCode::kPullNoUpstream, "the current branch has no upstream to pull from");
  return root;
}

Result<void> fetch_upstream_sync(GitContext& ctx, const std::string& folder_path, const Roots& roots) {
  auto root = resolve_pull_target(ctx, folder_path, roots);
  if (!root) return root.error();
  // The option keeps the fetch to this repository even if its configuration asks for submodules to
  // be fetched too.
  auto ran = run_git(ctx, {"-C", root.value(), "fetch", "--no-recurse-submodules"}, kFetchRun);
  if (!ran) return ran.error();
  if (ran->success) return Ok();
  log::warn(kTarget, "[git] pull: fetch failed");
  return classify_fetch_failure(ran->err);
}

Result<void> merge_ff_sync(GitContext& ctx, const std::string& folder_path, const Roots& roots) {
  auto root = resolve_pull_target(ctx, folder_path, roots);
  if (!root) return root.error();
  // Only a fast-forward; local changes are never stashed and ignored files
  // in the way are never overwritten.
  auto ran = run_git(ctx,
                     {"-C", root.value(), "merge", "--ff-only", "--no-autostash", "--no-squash",
                      "--no-overwrite-ignore", "@{u}"},
                     kMergeRun);
  if (!ran) return ran.error();
  if (ran->success) return Ok();
  log::warn(kTarget, "[git] pull: fast-forward refused");
  // Divergence is asked of git directly instead of being read from the merge's message. Exit code
  // 1 means HEAD is not an ancestor of the upstream, so there are local commits; if this query
  // fails or answers yes, the merge's own error text decides.
  auto ancestry = run_git(ctx, {"-C", root.value(), "merge-base", "--is-ancestor", "HEAD", "@{u}"});
  if (ancestry && ancestry->exited && ancestry->code == 1)
    return Error(ErrorCode::kPullDiverged, "the branch has local commits the remote does not have");
  return classify_merge_failure(ran->err);
}

}  // namespace app_lib::git
