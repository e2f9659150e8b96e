#pragma once

// The two fingerprints of a tree scan: one over everything a full scan
// reports about a folder's documents, empty folders, filter and root
// ".gitignore", one over its image files. The page keeps the first of its
// last full scan and skips a rescan while it is unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_system.h"
#include "fs/scan_config.h"

namespace app_lib::fs {

// One row of the scan fingerprint: a tracked document (size, modification
// time in nanoseconds, negative before the epoch) or an empty folder (0, 0).
struct FingerprintEntry {
  std::string relative_path;
  bool is_dir = false;
  uint64_t size = 0;
  __int128 modified = 0;
};

// One row of the image fingerprint.
struct ImageFingerprintEntry {
  std::string relative_path;
  uint64_t size = 0;
  __int128 modified = 0;
};

// The root ".gitignore" as taken once before a walk.
struct GitignoreSnapshot {
  enum class State { kUnknown, kMissing, kRead };
  State state = State::kUnknown;
  std::string text;      // empty unless read
  uint64_t size = 0;     // the stamp, when read
  __int128 modified = 0;
};

// Opens "{root}/.gitignore" as a regular file only and reads it as UTF-8,
// accepting the text only when size and time were the same before and after
// the read. Not found: missing; any other failure, invalid UTF-8 included:
// unknown. Never fails.
GitignoreSnapshot take_gitignore_snapshot(FileSystem& fs, const std::string& root);

// Modification time in nanoseconds since the epoch, negative before it.
__int128 modified_ns(const Stat& st);

// Lower-case hexadecimal of SipHash-1-3 (zero keys) over the root's path
// components, the configuration's fingerprint text, the rows sorted (path
// bytes, then folders after files, size, time) and, with `checkGitignore`,
// the ".gitignore" stamp and text. The snapshot must not be unknown when
// `checkGitignore` is set.
std::string scan_fingerprint(std::string_view root, const ScanTreeConfig& config,
                             std::vector<FingerprintEntry> rows, const GitignoreSnapshot& gitignore);

// The same over the image rows and the ".gitignore" state only (root and
// configuration left out).
std::string image_fingerprint(std::vector<ImageFingerprintEntry> rows,
                              const GitignoreSnapshot& gitignore);

}  // namespace app_lib::fs
