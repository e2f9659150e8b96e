#include "core/result.h"

#include <locale.h>

#include <cstring>

namespace app_lib {

std::string os_error_text(int err) {
  // Always the C locale's text: GTK switches the process to the user's locale,
  // and the page matches some of these messages. strerror_l is thread-safe.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  std::string text = c_locale ? strerror_l(err, c_locale) : std::strerror(err);
  return text + " (os error " + std::to_string(err) + ")";
}

Error Error::from_errno(int err, std::string context) {
  ErrorCode code = ErrorCode::kIoError;
  if (err == ENOENT) code = ErrorCode::kNotFound;
  else if (err == EACCES || err == EPERM) code = ErrorCode::kPermissionDenied;
  else if (err == EEXIST) code = ErrorCode::kAlreadyExists;
  return {code, os_error_text(err), std::move(context)};
}

}  // namespace app_lib
