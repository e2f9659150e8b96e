/*
 * Builds complete operations from single calls that may do less than asked: finding an entry's
 * type, writing a whole buffer and reading up to a limit. Errors pass through as errno values.
 */
#include "fs/file_system.h"

#include <algorithm>
#include <cerrno>

namespace app_lib::fs {

SysResult<Stat::Type> entry_type(DirectoryStream& dir, const DirectoryEntry& entry) {
  if (entry.type) return *entry.type;
  auto st = dir.stat_entry(entry.name);
  if (!st.ok()) return SysError{st.error()};
  return st->type;
}

SysResult<void> write_all(FileSystem& fs, int fd, std::string_view data, int64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    // A negative offset stays -1 and relies on the descriptor's own position; otherwise offset 100
    // with 40 bytes done continues at 140.
    int64_t at = offset < 0 ? -1 : offset + static_cast<int64_t>(done);
    auto n = fs.write(fd, data.data() + done, data.size() - done, at);
    if (!n.ok()) return SysError{n.error()};
    // A write that accepts nothing would loop forever; the disk is full.
    if (n.value() == 0) return SysError{ENOSPC};
    done += n.value();
  }
  return sys_ok();
}

SysResult<std::string> read_all(FileSystem& fs, int fd, int64_t offset, uint64_t max_bytes) {
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    // Keeps the result within the limit: for 70000 bytes, a full first read of 65536 leaves 4464
    // to request.
    uint64_t want = std::min<uint64_t>(sizeof buf, max_bytes - out.size());
    int64_t at = offset < 0 ? -1 : offset + static_cast<int64_t>(out.size());
    auto n = fs.read(fd, buf, static_cast<size_t>(want), at);
    if (!n.ok()) return SysError{n.error()};
    if (n.value() == 0) break;
    out.append(buf, n.value());
  }
  return out;
}

}  // namespace app_lib::fs
