/*
 * Maps paths onto two fixed tables of in-process locks and adds a flock on the parent folder for
 * other processes. Unrelated paths can share an entry, which costs only waiting while a worker
 * holds one entry per table; holding two could deadlock.
 */
#include "fs/locks.h"

#include <cerrno>
#include <iterator>

#include "fs/path_rules.h"
#include "fs/stamps.h"

namespace app_lib::fs {

// The mask acts as a remainder only because the table size is a power of two: hash 200 & 63 gives
// entry 8.
size_t path_lock_index(std::string_view path) { return path_hash(path) & (kLockTableSize - 1); }

std::shared_mutex& path_lock(std::string_view path) {
  static std::shared_mutex table[kLockTableSize];
  return table[path_lock_index(path)];
}

size_t directory_lock_index(std::string_view path) {
  return path_hash(parent_or_dot(path)) & (kLockTableSize - 1);
}

std::mutex& directory_lock(std::string_view path) {
  static std::mutex table[kLockTableSize];
  return table[directory_lock_index(path)];
}

SysResult<Fd> lock_parent_directory(FileSystem& fs, std::string_view path) {
  auto dir = open_fd(fs, parent_or_dot(path), kRead | kDirectory);
  if (!dir.ok()) return SysError{dir.error()};
  static constexpr int kDelaysMs[] = {10, 20, 40};
  // Makes four tries with three pauses between them, 70 ms of waiting at most.
  for (size_t attempt = 0;; ++attempt) {
    auto locked = fs.try_lock_exclusive(dir->get());
    if (locked.ok()) return std::move(dir).value();
    if (locked.error() != EWOULDBLOCK && locked.error() != EINTR) return SysError{locked.error()};
    if (attempt == std::size(kDelaysMs)) break;
    fs.pause_ms(kDelaysMs[attempt]);
  }
  // An interruption on the last attempt counts as a lock held elsewhere.
  return SysError{EWOULDBLOCK};
}

void remove_staging_sibling(FileSystem& fs, std::string_view path) {
  std::lock_guard guard(directory_lock(path));
  auto dir = open_fd(fs, parent_or_dot(path), kRead | kDirectory);
  if (!dir.ok()) return;
  // Another process may be in the middle of a save here: leave its file.
  if (!fs.try_lock_exclusive(dir->get()).ok()) return;
  (void)fs.unlink(staging_path(path));
}

}  // namespace app_lib::fs
