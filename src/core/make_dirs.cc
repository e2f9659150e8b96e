/*
 * Creates a directory path from the top down by recursion, each call settling its parent before
 * its own last component.
 */
#include "core/make_dirs.h"

#include <cerrno>

namespace app_lib {

Result<void> make_dirs(Env& env, const std::string& path) {
  if (path.empty() || path == "/") return Ok();
  if (auto st = env.stat(path); st.ok()) {
    if (st->is_directory()) return Ok();
    return Error::from_errno(ENOTDIR, path);
  }
  // "/a/b" recurses into "/a"; there the slash is at 0, which ends the recursion.
  if (size_t slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (auto parent = make_dirs(env, path.substr(0, slash)); !parent.ok()) return parent;
  }
  auto made = env.make_dir(path);
  // Another thread or process may have created it in between.
  if (!made.ok() && env.stat(path).ok() && env.stat(path)->is_directory()) return Ok();
  return made;
}

}  // namespace app_lib
