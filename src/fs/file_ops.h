#pragma once

// Structural file operations inside the tracked folders: moves, renames,
// image copies, Trash, folder creation, and the path queries. Each worker
// checks its arguments in a fixed order and stops at the first failure with
// one message (or the OS text); a failed operation leaves the disk as it was.
//
// Blocking calls for the blocking pool; thread-safe.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/result.h"
#include "fs/file_system.h"

namespace app_lib::fs {

// Renames without ever replacing what exists at `to`: renameat2 with
// RENAME_NOREPLACE; where a volume lacks it, a file is linked to the new name
// and unlinked from the old one, and a folder is refused with the OS text.
// Errors: "move rejected: path contains an interior NUL byte";
// `exists_message` when the target exists; the OS text.
Result<void> rename_exclusive(FileSystem& fs, const std::string& from, const std::string& to,
                              std::string_view exists_message, bool is_directory);

Result<void> fs_move_dir_sync(Env& env, const std::string& from, const std::string& to,
                              const std::string& from_root, const std::string& to_root);
// Returns the moved file's mtime_ms.
Result<double> fs_move_file_sync(Env& env, const std::string& from, const std::string& to,
                                 const std::string& from_root, const std::string& to_root);
Result<void> fs_rename_dir_sync(Env& env, const std::string& from, const std::string& to,
                                const std::string& root);
Result<double> fs_rename_file_sync(Env& env, const std::string& from, const std::string& to);
// Copies an image into the tracked folder as a new file; the bytes go to a
// staging sibling first, so a failure leaves nothing at `dest`.
Result<void> fs_copy_file_sync(Env& env, const std::string& src, const std::string& dest,
                               const std::string& root);
Result<void> fs_trash_dir_sync(Env& env, const std::string& path, const std::string& root);
Result<void> fs_trash_file_sync(Env& env, const std::string& path);
// Creates the folder and its missing ancestors. Errors: the `..` rule, the
// tracked-root guard, kNameNotUtf8 (a listing's stand-in for a folder whose
// name is not UTF-8: a second folder would appear beside it), the OS text.
Result<void> fs_create_dir_all_sync(Env& env, const std::string& path,
                                    const std::optional<std::string>& root);
Result<std::string> fs_canonicalize_sync(Env& env, const std::string& path,
                                         bool existing_directory);
Result<std::vector<bool>> fs_canonical_files_present_sync(Env& env,
                                                          const std::vector<std::string>& paths);
Result<bool> fs_path_exists_sync(Env& env, const std::string& path);
Result<bool> fs_dir_exists_sync(Env& env, const std::string& path);
Result<bool> fs_file_exists_sync(Env& env, const std::string& path);

// Writes a new file at `dest`: `fill` writes the bytes into a staging
// sibling (created under the directory's mutex, mode 0666 before the umask),
// which is flushed and renamed exclusively. When anything fails, nothing is
// left at `dest` or at the staging name. Errors: "file already exists";
// the error `fill` returns; the OS text.
using FillFn = std::function<Result<void>(int staging_fd)>;
Result<void> write_new_file_staged(FileSystem& fs, const std::string& dest, const FillFn& fill);

}  // namespace app_lib::fs
