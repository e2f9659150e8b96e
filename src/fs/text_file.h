#pragma once

// Text files of the tracked folders: reading with change detection, atomic
// saving through a staging sibling, and creating new files.
//
// Workers are blocking calls for the blocking pool; they use
// env.file_system() and take the locks of fs/locks.h themselves.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/env.h"
#include "core/result.h"
#include "fs/file_system.h"

namespace app_lib::fs {

// The largest text file the host reads or writes for the page: a note far
// beyond it would cost the host and the web view many times its size in
// memory, and the page refuses to index anything over 3 MiB anyway.
inline constexpr uint64_t kTextFileMaxBytes = 64ull << 20;
inline constexpr std::string_view kTextFileTooLarge = "text file is larger than the 64 MiB limit";

struct TextFileRead {
  std::string content;  // UTF-8, invalid sequences replaced by U+FFFD
  double mtime_ms = 0;  // of the status taken after the last read
  bool stable = false;  // time and size unchanged across the returned read
  std::string hash;     // content_hash(content)
  bool lossy = false;   // content holds U+FFFD
};
// {content, mtime_ms, stable, hash, lossy}.
void to_json(nlohmann::ordered_json& out, const TextFileRead& read);

// Why a save writes in place instead of replacing the file. Each is logged
// once per process: "local text save uses in-place compatibility branch: {text}".
enum class InPlaceReason {
  kMissingTarget,
  kSymbolicLink,
  kNonRegularFile,
  kMultipleHardLinks,
  kDifferentOwner,
  kStagingOrphanRemovalRefused,
  kStagingCreationRefused,
  kMetadataPreservationRefused,
  kReplacementRefused,
};
std::string_view in_place_reason_text(InPlaceReason reason);

// Reads under the path's shared lock, at most three attempts until the
// status is unchanged across one. With a limit, more than `limit` bytes fail;
// without one, more than kTextFileMaxBytes. Never reads more than one byte
// past the limit, so a file growing meanwhile cannot outrun the check.
// Errors: "path rejected: '..' components are not allowed"; the OS text;
// ".gitignore is not a regular file"; "path is not a regular file";
// "file exceeds search read byte limit; observed {n} bytes"; kTextFileTooLarge;
// kNameNotUtf8 (the path is a listing's decoded form of a name that is not UTF-8).
Result<TextFileRead> read_text_file_limited(Env& env, const std::string& path,
                                            std::optional<uint64_t> limit);
Result<TextFileRead> fs_read_text_file_sync(Env& env, const std::string& path);

// Replaces the file atomically (staging sibling, full flush, rename, directory
// flush), keeping mode, group and the user.* / POSIX ACL attributes. A
// symbolic link is resolved and its target replaced the same way, in the
// target's own folder, so the link stays. Writes in place for a missing
// target, a dangling link, a non-regular file, several hard links, another
// owner, or a refused staging step; an existing file is then first copied,
// new text complete and flushed, to its staging sibling, which stays on disk
// until the in-place bytes are flushed. Returns the new mtime_ms.
// Errors: the `..` rule; kTextFileTooLarge; kNameNotUtf8; the OS text (the
// target is then unchanged, or, in place, holds its previous bytes); "File
// bytes were written, but durability could not be confirmed: {os text}".
Result<double> fs_write_text_file_sync(Env& env, const std::string& path,
                                       const std::string& content);

// Creates a new file, never replacing one: the text is written and flushed
// under a staging name first and then renamed exclusively into place, so a
// failure (a full disk) leaves no file behind and a retry can succeed. With a
// root, the parent must lie inside it. Errors: the `..` rule;
// kTextFileTooLarge; kNameNotUtf8; "path escapes the tracked folder";
// "tracked root could not be resolved: {}"; "file already exists"; the OS text.
Result<double> fs_create_text_file_sync(Env& env, const std::string& path,
                                        const std::string& content,
                                        const std::optional<std::string>& root);

// The staged replacement on its own, for a target whose status is known.
struct StagedOutcome {
  enum class Kind { kReplaced, kFallBack, kFailed };
  Kind kind = Kind::kFailed;
  double mtime_ms = 0;
  InPlaceReason reason = InPlaceReason::kMissingTarget;
  std::string message;  // when failed
};
StagedOutcome write_text_staged(FileSystem& fs, const std::string& target, const Stat& target_stat,
                                const std::string& staging, std::string_view content);

// Writes the content over the file's bytes (creating it, mode 0666 before
// the umask), without truncating first, then cuts it to length and flushes
// it. If writing fails, the previous bytes are put back (a file this call
// created is removed) before the error is returned. Not crash-safe on its
// own: fs_write_text_file_sync keeps a flushed copy beside it first.
Result<double> write_text_in_place(FileSystem& fs, const std::string& path, std::string_view content);

// Flush to stable storage (fsync on Linux).
SysResult<void> full_sync(FileSystem& fs, int fd);

// Tests only: forget which once-per-process log lines were written.
void reset_text_save_log_flags();

}  // namespace app_lib::fs
