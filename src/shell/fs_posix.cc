/*
 * Turns Linux file system calls into result values: a failed call hands back the errno it left, a
 * successful one its data. Paths enter through open, open_directory or the path-based calls; after
 * open, the reading, writing, attribute and lock calls work on the descriptor the caller holds and
 * later closes. Directory listings instead move their descriptor into a stream object that closes
 * it on destruction. Calls that a signal may interrupt, such as reads, writes and flushes, are
 * repeated here, so callers don't see EINTR from them.
 */
#include "shell/fs_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "fs/path_rules.h"

namespace app_lib::shell {

using fs::SysError;
using fs::SysResult;

namespace {

// Must run directly after the failed call, since a later library call, even a close, may change
// errno.
SysError last_error() { return SysError{errno}; }

fs::Stat to_stat(const struct stat& st) {
  fs::Stat out;
  if (S_ISREG(st.st_mode)) out.type = fs::Stat::Type::kRegular;
  else if (S_ISDIR(st.st_mode)) out.type = fs::Stat::Type::kDirectory;
  else if (S_ISLNK(st.st_mode)) out.type = fs::Stat::Type::kSymlink;
  // Keeps the permission, set-ID and sticky bits and drops the type bits: 0100644 becomes 0644.
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  out.nlink = st.st_nlink;
  out.size = static_cast<uint64_t>(st.st_size);
  out.mtime_sec = st.st_mtim.tv_sec;
  out.mtime_nsec = st.st_mtim.tv_nsec;
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.ino = static_cast<uint64_t>(st.st_ino);
  return out;
}

// A listing over readdir; entry statuses go through the directory's own
// descriptor (fstatat), so a walk never resolves a path twice.
class PosixDirectoryStream : public fs::DirectoryStream {
 public:
  explicit PosixDirectoryStream(DIR* dir) : dir_(dir) {}
  ~PosixDirectoryStream() override { ::closedir(dir_); }

  SysResult<std::optional<fs::DirectoryEntry>> next() override {
    for (;;) {
      // readdir returns null both at the end and on failure; errno alone tells them apart, so a
      // stale value from before would turn a normal end into an error.
      errno = 0;
      struct dirent* d = ::readdir(dir_);
      if (!d) {
        if (errno != 0) return last_error();
        return std::optional<fs::DirectoryEntry>{};
      }
      const char* n = d->d_name;
      // Skips exactly "." and ".."; a recursive walk that entered them would not end. Names such
      // as ".git" pass.
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      fs::DirectoryEntry entry{n, std::nullopt};
      switch (d->d_type) {
        case DT_REG: entry.type = fs::Stat::Type::kRegular; break;
        case DT_DIR: entry.type = fs::Stat::Type::kDirectory; break;
        case DT_LNK: entry.type = fs::Stat::Type::kSymlink; break;
        // Some file systems don't report types; the type then stays empty, and stat_entry can
        // supply it.
        case DT_UNKNOWN: break;
        default: entry.type = fs::Stat::Type::kOther; break;
      }
      return std::optional<fs::DirectoryEntry>(std::move(entry));
    }
  }

  SysResult<fs::Stat> stat_entry(const std::string& name) override {
    struct stat st {};
    if (::fstatat(::dirfd(dir_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    return to_stat(st);
  }

 private:
  DIR* dir_;
};

int posix_flags(unsigned flags) {
  int out = O_CLOEXEC;
  bool r = flags & fs::kRead, w = flags & fs::kWrite;
  // The access modes are values, not bits to combine: O_RDONLY | O_WRONLY equals O_WRONLY, so
  // reading plus writing needs O_RDWR. With neither flag the descriptor is read-only.
  out |= r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  if (flags & fs::kCreate) out |= O_CREAT;
  if (flags & fs::kExclusive) out |= O_EXCL;
  if (flags & fs::kTruncate) out |= O_TRUNC;
  if (flags & fs::kNonBlock) out |= O_NONBLOCK;
  // kNoFollowAny needs O_NOFOLLOW too, because open_no_links passes these flags on for the last
  // component.
  if (flags & (fs::kNoFollow | fs::kNoFollowAny)) out |= O_NOFOLLOW;
  if (flags & fs::kDirectory) out |= O_DIRECTORY;
  return out;
}

// Linux has no O_NOFOLLOW_ANY: walk the directories one at a time, each
// opened with O_NOFOLLOW, and open the last component relative to the last.
int open_no_links(const std::string& path, int flags, mode_t mode) {
  auto parts = fs::path_components(path);
  if (parts.empty()) return ::open(path.c_str(), flags, mode);
  // O_PATH needs no read permission on the directory itself. For /a/b/c the walk opens /, then a,
  // then b, and finally c relative to b; a relative path starts at the working directory.
  int dir = ::open(fs::is_absolute(path) ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name(parts[i]);
    int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int err = errno;
      // O_PATH|O_NOFOLLOW reaches a link itself, so O_DIRECTORY reports it
      // as ENOTDIR; a link is what the caller asked to refuse.
      struct stat st {};
      if (err == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        err = ELOOP;
      }
      ::close(dir);
      errno = err;
      return -1;
    }
    ::close(dir);
    // The parent is closed once its child is open, so no more than two directory descriptors are
    // held at a time, however deep the path.
    dir = next;
  }
  std::string last(parts.back());
  int fd = ::openat(dir, last.c_str(), flags, mode);
  // Keeps openat's errno across the close, for the caller to report when fd is negative.
  int err = errno;
  ::close(dir);
  errno = err;
  return fd;
}

}  // namespace

SysResult<int> PosixFileSystem::open(const std::string& path, unsigned flags, uint32_t mode) {
  int pflags = posix_flags(flags);
  int fd = (flags & fs::kNoFollowAny) ? open_no_links(path, pflags, mode)
                                       : ::open(path.c_str(), pflags, static_cast<mode_t>(mode));
  if (fd < 0) return last_error();
  return fd;
}

void PosixFileSystem::close(int fd) { ::close(fd); }

SysResult<fs::Stat> PosixFileSystem::fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  return to_stat(st);
}

SysResult<size_t> PosixFileSystem::read(int fd, char* buf, size_t size, int64_t offset) {
  for (;;) {
    ssize_t n = offset < 0 ? ::read(fd, buf, size) : ::pread(fd, buf, size, offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// Repeats only a call that was interrupted before it wrote anything. The count may be less than
// size: if 4096 of 8192 bytes go out, the result is 4096 and the caller must send the rest.
SysResult<size_t> PosixFileSystem::write(int fd, const char* buf, size_t size, int64_t offset) {
  for (;;) {
    ssize_t n = offset < 0 ? ::write(fd, buf, size) : ::pwrite(fd, buf, size, offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

SysResult<void> PosixFileSystem::truncate(int fd, uint64_t size) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return fs::sys_ok();
    if (errno != EINTR) return last_error();
  }
}

SysResult<void> PosixFileSystem::sync(int fd) {
  // fsync is Linux's full flush (it also flushes the drive's cache where the
  // file system issues barriers), so there is no weaker fallback to try.
  for (;;) {
    if (::fsync(fd) == 0) return fs::sys_ok();
    if (errno != EINTR) return last_error();
  }
}

SysResult<void> PosixFileSystem::set_group(int fd, uint32_t gid) {
  // An owner of -1 leaves the owner unchanged. Changing the group can clear the set-ID bits, so a
  // caller that wants them calls set_mode afterwards.
  if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) return last_error();
  return fs::sys_ok();
}

SysResult<void> PosixFileSystem::set_mode(int fd, uint32_t mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return last_error();
  return fs::sys_ok();
}

SysResult<std::vector<std::string>> PosixFileSystem::list_xattrs(int fd) {
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return last_error();
    std::string buf(static_cast<size_t>(size), '\0');
    // With size zero the second call would be another size query, and a list that had just
    // appeared would give a count larger than the empty buffer.
    ssize_t got = size == 0 ? 0 : ::flistxattr(fd, buf.data(), buf.size());
    if (got < 0 && errno == ERANGE) continue;  // grew in between
    if (got < 0) return last_error();
    std::vector<std::string> names;
    size_t start = 0;
    // Names lie end to end, each closed by a NUL: for user.a and user.b got is 14, and the NULs at
    // 6 and 13 cut out two names of 6 characters.
    for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
      if (buf[i] != '\0') continue;
      if (i > start) names.push_back(buf.substr(start, i - start));
      start = i + 1;
    }
    return names;
  }
}

SysResult<std::string> PosixFileSystem::get_xattr(int fd, const std::string& name) {
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return last_error();
    std::string value(static_cast<size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return last_error();
    // The value may have shrunk since the size query; without this, padding NULs would trail it.
    value.resize(static_cast<size_t>(got));
    return value;
  }
}

SysResult<void> PosixFileSystem::set_xattr(int fd, const std::string& name, const std::string& value) {
  if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return last_error();
  return fs::sys_ok();
}

SysResult<void> PosixFileSystem::try_lock_exclusive(int fd) {
  // Fails with EWOULDBLOCK instead of waiting. The lock belongs to the open file description, so
  // it lasts until unlocked or until the last descriptor for it closes.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return last_error();
  return fs::sys_ok();
}

SysResult<fs::Stat> PosixFileSystem::stat(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return last_error();
  return to_stat(st);
}

SysResult<std::string> PosixFileSystem::canonicalize(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return last_error();
  std::string out = resolved;
  std::free(resolved);
  return out;
}

SysResult<void> PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return fs::sys_ok();
}

SysResult<void> PosixFileSystem::rename_noreplace(const std::string& from, const std::string& to) {
  // Fails with EEXIST if the target exists; the kernel checks this within the rename, so no other
  // process can create it in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return last_error();
  return fs::sys_ok();
}

SysResult<void> PosixFileSystem::link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  return fs::sys_ok();
}

SysResult<void> PosixFileSystem::unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return fs::sys_ok();
}

SysResult<void> PosixFileSystem::mkdir(const std::string& path, uint32_t mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_error();
  return fs::sys_ok();
}

namespace {

SysResult<std::unique_ptr<fs::DirectoryStream>> stream_of(int fd) {
  if (fd < 0) return last_error();
  // On success the stream owns fd; on failure it is still ours to close, after errno has been
  // saved.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    SysError err = last_error();
    ::close(fd);
    return err;
  }
  return std::unique_ptr<fs::DirectoryStream>(std::make_unique<PosixDirectoryStream>(dir));
}

}  // namespace

// Follows a link in the last component, unlike open_directory_at.
SysResult<std::unique_ptr<fs::DirectoryStream>> PosixFileSystem::open_directory(const std::string& path) {
  return stream_of(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Resolves name against an open directory and refuses a link in its last component, so a walk
// doesn't descend through one.
SysResult<std::unique_ptr<fs::DirectoryStream>> PosixFileSystem::open_directory_at(int dir_fd,
                                                                                   const std::string& name) {
  return stream_of(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Result<void> PosixFileSystem::trash(const std::string& path) {
  // Calling an empty std::function would throw, so its absence becomes an error.
  if (!trash_) return Error::unavailable("the Trash is not available");
  return trash_(path);
}

uint32_t PosixFileSystem::effective_uid() { return ::geteuid(); }

int64_t PosixFileSystem::process_id() { return ::getpid(); }

void PosixFileSystem::pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace app_lib::shell
