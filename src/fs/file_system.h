#pragma once

// The low-level file system under the file module: descriptors, links,
// advisory locks, extended attributes and exclusive renames, each failing with
// the bare errno value so the workers can tell a refusal from any other
// failure. Production: shell::PosixFileSystem (src/shell/fs_posix.cc); tests:
// testing::FakeFileSystem, or the POSIX one in a temporary folder.
//
// Thread safety: every method may be called from any thread at the same time.
// A descriptor is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace app_lib::fs {

// An operating-system failure: the errno value (Linux numbering). It reads
// as that number, so callers compare and print it as the errno it is.
struct SysError {
  int code = 0;
  operator int() const { return code; }  // NOLINT: implicit by design
};

// The result of one system call: the value, or the errno value (0 when ok).
template <typename T>
using SysResult = Result<T, SysError>;

inline SysResult<void> sys_ok() { return {}; }

// File status. `mode` holds the permission bits (07777) only.
struct Stat {
  enum class Type { kRegular, kDirectory, kSymlink, kOther };
  Type type = Type::kOther;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t nlink = 1;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  uint64_t dev = 0;  // the volume; with `ino` the file's identity
  uint64_t ino = 0;
  bool is_regular() const { return type == Type::kRegular; }
  bool is_directory() const { return type == Type::kDirectory; }
  bool is_symlink() const { return type == Type::kSymlink; }
};

// Flags of FileSystem::open; kRead|kWrite opens for both.
enum OpenFlag : unsigned {
  kRead = 1u << 0,
  kWrite = 1u << 1,
  kCreate = 1u << 2,
  kExclusive = 1u << 3,  // with kCreate: fail with EEXIST, never follow a final link
  kTruncate = 1u << 4,
  kNonBlock = 1u << 5,   // a FIFO or device never blocks the open or a read
  kNoFollow = 1u << 6,   // a final symbolic link fails with ELOOP
  kNoFollowAny = 1u << 7,  // a symbolic link at any component fails with ELOOP
  kDirectory = 1u << 8,  // the path must be a directory (ENOTDIR otherwise)
};

// One entry of a directory listing. `name` holds the platform's bytes.
struct DirectoryEntry {
  std::string name;
  // The entry's own type (links not followed) when the listing tells it;
  // none when only a status read can (entry_type() does that).
  std::optional<Stat::Type> type;
};

// An open directory listing, read once from the start. "." and ".." are
// never returned. Used by one thread at a time; closes when destroyed.
class DirectoryStream {
 public:
  virtual ~DirectoryStream() = default;
  // The next entry in the platform's order; none at the end.
  virtual SysResult<std::optional<DirectoryEntry>> next() = 0;
  // The status of one entry of this directory, links not followed.
  virtual SysResult<Stat> stat_entry(const std::string& name) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Descriptors. `mode` is the creation mode (before the process umask).
  virtual SysResult<int> open(const std::string& path, unsigned flags, uint32_t mode = 0) = 0;
  virtual void close(int fd) = 0;
  virtual SysResult<Stat> fstat(int fd) = 0;
  // Reads at most `size` bytes at `offset` (-1: at the current position);
  // 0 at the end of the file. Interrupted calls are repeated inside.
  virtual SysResult<size_t> read(int fd, char* buf, size_t size, int64_t offset) = 0;
  // Writes at most `size` bytes, like write(2)/pwrite(2); may write fewer.
  virtual SysResult<size_t> write(int fd, const char* buf, size_t size, int64_t offset) = 0;
  virtual SysResult<void> truncate(int fd, uint64_t size) = 0;
  // Flushes the file (or a directory's entries) to stable storage.
  virtual SysResult<void> sync(int fd) = 0;
  // Changes the group only; the owner stays.
  virtual SysResult<void> set_group(int fd, uint32_t gid) = 0;
  virtual SysResult<void> set_mode(int fd, uint32_t mode) = 0;
  virtual SysResult<std::vector<std::string>> list_xattrs(int fd) = 0;
  virtual SysResult<std::string> get_xattr(int fd, const std::string& name) = 0;
  virtual SysResult<void> set_xattr(int fd, const std::string& name, const std::string& value) = 0;
  // Exclusive non-blocking advisory lock (flock); released when fd closes.
  // EWOULDBLOCK while another open file holds it.
  virtual SysResult<void> try_lock_exclusive(int fd) = 0;

  // Paths.
  virtual SysResult<Stat> stat(const std::string& path, bool follow) = 0;
  // Absolute path with every link resolved; the path must exist.
  virtual SysResult<std::string> canonicalize(const std::string& path) = 0;
  // Replaces an existing target.
  virtual SysResult<void> rename(const std::string& from, const std::string& to) = 0;
  // Fails with EEXIST instead of replacing; EINVAL, ENOSYS or EOPNOTSUPP
  // where the volume or kernel lacks it.
  virtual SysResult<void> rename_noreplace(const std::string& from, const std::string& to) = 0;
  virtual SysResult<void> link(const std::string& from, const std::string& to) = 0;
  virtual SysResult<void> unlink(const std::string& path) = 0;
  virtual SysResult<void> mkdir(const std::string& path, uint32_t mode) = 0;
  // Opens a directory's listing (links in the path followed, the last one
  // too). ENOTDIR when the path is not a directory.
  virtual SysResult<std::unique_ptr<DirectoryStream>> open_directory(const std::string& path) = 0;
  // Opens the listing of the entry `name` of the folder open as `dir_fd`
  // (from open() with kDirectory), which spares a walk resolving the whole
  // path of every folder. A link in the entry's place is never followed
  // (ELOOP or ENOTDIR).
  virtual SysResult<std::unique_ptr<DirectoryStream>> open_directory_at(int dir_fd, const std::string& name) = 0;
  // Moves a file or folder to the user's Trash; the error detail is the
  // Trash facility's own description.
  virtual Result<void> trash(const std::string& path) = 0;

  // The process.
  virtual uint32_t effective_uid() = 0;
  virtual int64_t process_id() = 0;
  // Waits between the attempts of a lock.
  virtual void pause_ms(int ms) = 0;
};

// An open descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  Fd(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  Fd(Fd&& o) noexcept : fs_(o.fs_), fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fs_ = o.fs_;
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) fs_->close(fd_);
    fd_ = -1;
  }

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

// Opens into an Fd.
inline SysResult<Fd> open_fd(FileSystem& fs, const std::string& path, unsigned flags,
                             uint32_t mode = 0) {
  auto fd = fs.open(path, flags, mode);
  if (!fd.ok()) return SysError{fd.error()};
  return Fd(fs, fd.value());
}

// The entry's own type: from the listing, or from a status read when the
// listing did not tell it.
SysResult<Stat::Type> entry_type(DirectoryStream& dir, const DirectoryEntry& entry);

// Writes every byte at `offset` (-1: sequentially), repeating short writes.
SysResult<void> write_all(FileSystem& fs, int fd, std::string_view data, int64_t offset);
// Reads from `offset` to the end, or at most `max_bytes` bytes.
SysResult<std::string> read_all(FileSystem& fs, int fd, int64_t offset,
                                uint64_t max_bytes = UINT64_MAX);

}  // namespace app_lib::fs
