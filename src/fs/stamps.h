#pragma once

// Hashes and stamps that cross the IPC boundary or select lock entries:
// the path hash, the content hash, the version stamp and millisecond times.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/hash.h"
#include "fs/file_system.h"

namespace app_lib::fs {

// Feeds a path's components to a hasher: the bytes of every run between
// separators (empty runs and "." skipped), then the count of bytes fed as an
// unsigned 64-bit number. Spellings that differ only in repeated or trailing
// separators or "." components feed the same bytes.
void write_path_hash_input(hash::SipHasher13& hasher, std::string_view path);
uint64_t path_hash(std::string_view path);

// Lower-case hexadecimal, unpadded, SipHash-1-3 (zero keys) of the UTF-8
// bytes followed by 0xFF. The empty text gives "30406ea523c53def".
std::string content_hash(std::string_view text);

// "{mtime ns hex}-{size hex}", unpadded; a time before the epoch is replaced
// by `now_wall_ns` (0 if that is negative too).
std::string file_version_stamp(const Stat& st, int64_t now_wall_ns);

// Seconds x 1000 plus whole milliseconds of the modification time; 0 before
// the epoch.
double modified_ms(const Stat& st);

}  // namespace app_lib::fs
