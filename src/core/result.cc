#include <cstring>

#include "core/result.h"

namespace app_lib {

Error Error::from_errno(int err, std::string context) {
  ErrorCode code = ErrorCode::kIoError;
  if (err == ENOENT) code = ErrorCode::kNotFound;
  if (err == EACCES || err == EPERM) code = ErrorCode::kPermissionDenied;
  if (err == EEXIST) code = ErrorCode::kAlreadyExists;
  std::string text = std::strerror(err);
  text += " (os error " + std::to_string(err) + ")";
  return {code, std::move(text), std::move(context)};
}

}  // namespace app_lib
