/*
 * Turns git error codes into fixed snake_case names and packs an error's name and message into a
 * JSON object. The conversion to JSON takes its `error_type` from the code's name, so a reader of
 * the JSON can tell errors apart without parsing the message.
 */
#include "git/error.h"

namespace app_lib::git {

std::string_view git_error_type(GitErrorCode code) {
  // There is no default case, so compilers that check enum switches can warn when a new code lacks
  // a name.
  switch (code) {
    case GitErrorCode::kNoRootsConfigured: return "no_roots_configured";
    case GitErrorCode::kPathEscapesAllowedRoots: return "path_escapes_allowed_roots";
    case GitErrorCode::kPathNotFound: return "path_not_found";
    case GitErrorCode::kInvalidPath: return "invalid_path";
    case GitErrorCode::kInvalidCommitSha: return "invalid_commit_sha";
    case GitErrorCode::kHistoricalPathNotFound: return "historical_path_not_found";
    case GitErrorCode::kGitCommandFailed: return "git_command_failed";
    case GitErrorCode::kGitScratchFailed: return "git_scratch_failed";
    case GitErrorCode::kFileReadFailed: return "file_read_failed";
    case GitErrorCode::kGitSpawnFailed: return "git_spawn_failed";
    case GitErrorCode::kGitTimeout: return "git_timeout";
    case GitErrorCode::kGitTaskFailed: return "git_task_failed";
    case GitErrorCode::kPullNotARepository: return "pull_not_a_repository";
    case GitErrorCode::kPullDetachedHead: return "pull_detached_head";
    case GitErrorCode::kPullNoUpstream: return "pull_no_upstream";
    case GitErrorCode::kPullAuthFailed: return "pull_auth_failed";
    case GitErrorCode::kPullNetwork: return "pull_network";
    case GitErrorCode::kPullDiverged: return "pull_diverged";
    case GitErrorCode::kPullLocalChanges: return "pull_local_changes";
    case GitErrorCode::kPullHookFailed: return "pull_hook_failed";
    case GitErrorCode::kPullFailed: return "pull_failed";
  }
  // Reached only for a value outside the cases above, which then reads the same as
  // `kGitTaskFailed`.
  return "git_task_failed";
}

nlohmann::json GitError::to_json() const {
  nlohmann::json out;
  out["error_type"] = std::string(git_error_type(code));
  // The text has to be UTF-8 by the time the object is serialized, as nlohmann's `dump()` throws
  // on other bytes by default.
  out["message"] = message;
  return out;
}

}  // namespace app_lib::git
