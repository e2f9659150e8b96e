#pragma once

// Process-wide lock tables of the file module and the cross-process
// directory lock.
//
// Lock order, where several are held: path_lock of the target, then
// directory_lock of its parent, then the cross-process directory lock. No
// worker holds two path locks, nor two entries of one table.

#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "fs/file_system.h"

namespace app_lib::fs {

inline constexpr size_t kLockTableSize = 64;

// 64 reader/writer locks chosen by the low 6 bits of path_hash of the path as
// given (no canonicalisation). Reads take it shared; saves, export writes,
// and file moves and renames (source only) take it exclusively.
std::shared_mutex& path_lock(std::string_view path);
size_t path_lock_index(std::string_view path);

// 64 mutexes chosen the same way by the path's parent directory ("." when it
// has none): they serialise the staging and replacement steps in one folder.
std::mutex& directory_lock(std::string_view path);
size_t directory_lock_index(std::string_view path);

// Opens the parent directory ("." when none) and takes an exclusive
// non-blocking flock on it, retrying after 10, 20 and 40 ms while it is held
// elsewhere or interrupted. The lock lasts while the returned handle is open.
// Errors: the open's errno, EWOULDBLOCK when still held after the retries,
// or the lock call's other errno at once.
SysResult<Fd> lock_parent_directory(FileSystem& fs, std::string_view path);

// Deletes the staging sibling that an interrupted save of `path` left, under
// directory_lock and only while the directory's flock can be had at once.
// Never fails.
void remove_staging_sibling(FileSystem& fs, std::string_view path);

}  // namespace app_lib::fs
