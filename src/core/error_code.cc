#include "core/error_code.h"

namespace app_lib {

std::string_view error_code_wire(ErrorCode code) {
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
  }
  return "";
}

}  // namespace app_lib
