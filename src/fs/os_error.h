#pragma once

// OS error texts of the file module: "{description} (os error {n})", the
// description always in English (the C locale), whatever locale GTK set, so
// the page can match the texts and tests can compare them.

#include <string>

#include "core/result.h"

namespace app_lib::fs {

// "{strerror in the C locale} (os error {err})".
std::string os_error_text(int err);
// An Error whose detail is os_error_text(err); the code follows the errno
// (not_found, permission_denied, already_exists, io_error).
Error os_error(int err, std::string context = {});
// EPERM, EACCES, EINVAL, EROFS and EOPNOTSUPP: the failures that make a text
// save fall back to writing in place instead of failing.
bool is_refusal(int err);

}  // namespace app_lib::fs
