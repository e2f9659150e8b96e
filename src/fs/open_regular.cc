/*
 * Opens first and then judges the descriptor's own status, so the file checked is the file read
 * even if the path is replaced meanwhile.
 */
#include "fs/open_regular.h"

#include <cerrno>

#include "fs/os_error.h"
#include "fs/path_rules.h"

namespace app_lib::fs {

Result<OpenedFile> open_regular_for_reading(FileSystem& fs, const std::string& path) {
  const bool gitignore = file_name(path) == std::optional<std::string>(".gitignore");
  auto not_regular = [&](const Stat& st) -> Error {
    if (gitignore) return Error::invalid_argument(".gitignore is not a regular file");
    if (st.is_directory()) return os_error(EISDIR, path);
    return Error::invalid_argument("path is not a regular file");
  };
  // Checked before the open as well, so an irregular .gitignore gives its own message rather than
  // an open error.
  if (gitignore) {
    auto st = fs.stat(path, true);
    if (!st.ok()) return os_error(st.error(), path);
    if (!st->is_regular()) return not_regular(st.value());
  }
  // Without kNonBlock, opening a FIFO that has no writer would wait.
  auto fd = open_fd(fs, path, kRead | kNonBlock);
  if (!fd.ok()) return os_error(fd.error(), path);
  auto st = fs.fstat(fd->get());
  if (!st.ok()) return os_error(st.error(), path);
  if (!st->is_regular()) return not_regular(st.value());
  return OpenedFile{std::move(fd).value(), st.value()};
}

}  // namespace app_lib::fs
