#pragma once

#include <string_view>

namespace app_lib {

// The closed set of failure kinds a host worker can report. Each has one wire
// string (error_code.cc); commands whose error value is a record send it as
// `error_type`.
enum class ErrorCode {
  kIoError,
  kNotFound,
  kInvalidArgument,
  kPathRejected,
  kPermissionDenied,
  kAlreadyExists,
  kUnavailable,
  kScanFailed,
  kRootNotFound,
  kRootUnreadable,
  kGitTaskFailed,
  kTaskFailed,
  kInternal,
  // The git commands' own kinds, which the page branches on.
  kNoRootsConfigured,
  kPathEscapesAllowedRoots,
  kPathNotFound,
  kInvalidPath,
  kInvalidCommitSha,
  kHistoricalPathNotFound,
  kGitCommandFailed,
  kGitScratchFailed,
  kFileReadFailed,
  kGitSpawnFailed,
  kGitTimeout,
  kPullNotARepository,
  kPullDetachedHead,
  kPullNoUpstream,
  kPullAuthFailed,
  kPullNetwork,
  kPullDiverged,
  kPullLocalChanges,
  kPullHookFailed,
  kPullFailed,
};

// Every enumerator maps to exactly one snake_case string.
std::string_view error_code_wire(ErrorCode code);

inline constexpr ErrorCode kAllErrorCodes[] = {
    ErrorCode::kIoError,        ErrorCode::kNotFound,       ErrorCode::kInvalidArgument,
    ErrorCode::kPathRejected,   ErrorCode::kPermissionDenied, ErrorCode::kAlreadyExists,
    ErrorCode::kUnavailable,    ErrorCode::kScanFailed,     ErrorCode::kRootNotFound,
    ErrorCode::kRootUnreadable, ErrorCode::kGitTaskFailed,  ErrorCode::kTaskFailed,
    ErrorCode::kInternal,
    ErrorCode::kNoRootsConfigured,
    ErrorCode::kPathEscapesAllowedRoots,
    ErrorCode::kPathNotFound,
    ErrorCode::kInvalidPath,
    ErrorCode::kInvalidCommitSha,
    ErrorCode::kHistoricalPathNotFound,
    ErrorCode::kGitCommandFailed,
    ErrorCode::kGitScratchFailed,
    ErrorCode::kFileReadFailed,
    ErrorCode::kGitSpawnFailed,
    ErrorCode::kGitTimeout,
    ErrorCode::kPullNotARepository,
    ErrorCode::kPullDetachedHead,
    ErrorCode::kPullNoUpstream,
    ErrorCode::kPullAuthFailed,
    ErrorCode::kPullNetwork,
    ErrorCode::kPullDiverged,
    ErrorCode::kPullLocalChanges,
    ErrorCode::kPullHookFailed,
    ErrorCode::kPullFailed,
};

}  // namespace app_lib
