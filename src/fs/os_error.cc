/*
 * Turns errno values into text or an Error with context, and marks five of them as refusals.
 */
#include "fs/os_error.h"

#include <cerrno>

namespace app_lib::fs {

// Unqualified, this call would find itself and recurse.
std::string os_error_text(int err) { return app_lib::os_error_text(err); }

Error os_error(int err, std::string context) { return Error::from_errno(err, std::move(context)); }

bool is_refusal(int err) {
  return err == EPERM || err == EACCES || err == EINVAL || err == EROFS || err == EOPNOTSUPP;
}

}  // namespace app_lib::fs
