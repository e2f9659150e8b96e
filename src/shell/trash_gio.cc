#include <gio/gio.h>

#include "core/result.h"

namespace app_lib::shell {

// Moves a path to the freedesktop Trash of its volume.
Result<void> trash_with_gio(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return Ok();
  std::string message = error ? error->message : "unknown error";
  bool missing = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
  if (error) g_error_free(error);
  if (missing) return Error::not_found(message, path);
  return Error::io(message, path);
}

}  // namespace app_lib::shell
