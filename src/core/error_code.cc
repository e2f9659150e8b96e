/*
 * Translates each failure kind into the fixed snake_case string sent to the page. The header's
 * list of all codes drives a test that every string is non-empty and distinct, so a new kind needs
 * an enumerator, a case here and an entry in that list.
 */
#include "core/error_code.h"

namespace app_lib {

// The returned view refers to a string literal, so it stays valid for the whole run and needs no
// copy.
std::string_view error_code_wire(ErrorCode code) {
  // There is no default case, which lets compilers that warn about unhandled enumerators point out
  // a forgotten one.
  switch (code) {
    case ErrorCode::kIoError: return "io_error";
    case ErrorCode::kNotFound: return "not_found";
    case ErrorCode::kInvalidArgument: return "invalid_argument";
    case ErrorCode::kPathRejected: return "path_rejected";
    case ErrorCode::kPermissionDenied: return "permission_denied";
    case ErrorCode::kAlreadyExists: return "already_exists";
    case ErrorCode::kUnavailable: return "unavailable";
    case ErrorCode::kScanFailed: return "scan_failed";
    case ErrorCode::kRootNotFound: return "root_not_found";
    case ErrorCode::kRootUnreadable: return "root_unreadable";
    case ErrorCode::kGitTaskFailed: return "git_task_failed";
    case ErrorCode::kTaskFailed: return "task_failed";
    case ErrorCode::kInternal: return "internal";
    case ErrorCode::kNoRootsConfigured: return "no_roots_configured";
    case ErrorCode::kPathEscapesAllowedRoots: return "path_escapes_allowed_roots";
    // Distinct from "not_found" and "historical_path_not_found"; merging them would remove a
    // difference the page can branch on.
    case ErrorCode::kPathNotFound: return "path_not_found";
    case ErrorCode::kInvalidPath: return "invalid_path";
    case ErrorCode::kInvalidCommitSha: return "invalid_commit_sha";
    case ErrorCode::kHistoricalPathNotFound: return "historical_path_not_found";
    case ErrorCode::kGitCommandFailed: return "git_command_failed";
    case ErrorCode::kGitScratchFailed: return "git_scratch_failed";
    case ErrorCode::kFileReadFailed: return "file_read_failed";
    case ErrorCode::kGitSpawnFailed: return "git_spawn_failed";
    case ErrorCode::kGitTimeout: return "git_timeout";
    case ErrorCode::kPullNotARepository: return "pull_not_a_repository";
    case ErrorCode::kPullDetachedHead: return "pull_detached_head";
    case ErrorCode::kPullNoUpstream: return "pull_no_upstream";
    case ErrorCode::kPullAuthFailed: return "pull_auth_failed";
    case ErrorCode::kPullNetwork: return "pull_network";
    case ErrorCode::kPullDiverged: return "pull_diverged";
    case ErrorCode::kPullLocalChanges: return "pull_local_changes";
    case ErrorCode::kPullHookFailed: return "pull_hook_failed";
    case ErrorCode::kPullFailed: return "pull_failed";
  }
  // Reached only by a value with no case above, such as an integer cast to the enum.
  return "";
}

}  // namespace app_lib
