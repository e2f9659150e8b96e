/*
 * Converts stat results and moves file contents through raw descriptors, carrying on after short
 * transfers and interrupting signals. A failed read or write saves errno before closing the
 * descriptor, so the error keeps the real cause.
 */
#include "shell/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace app_lib::shell {

FileStat to_file_stat(const struct stat& st) {
  FileStat out;
  if (S_ISREG(st.st_mode)) out.type = FileStat::Type::kRegular;
  else if (S_ISDIR(st.st_mode)) out.type = FileStat::Type::kDirectory;
  else if (S_ISLNK(st.st_mode)) out.type = FileStat::Type::kSymlink;
  out.size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
  out.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  out.nlink = st.st_nlink;
  out.uid = st.st_uid;
  out.mode = st.st_mode;
  return out;
}

Result<std::string> read_path(const std::string& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno, path);
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    // With max_bytes at 100000, the first read asks for 65536 bytes and, if filled, the second for
    // 34464.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error::from_errno(err, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> write_path(const std::string& path, const std::string& data, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return Error::from_errno(errno, path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error::from_errno(err, path);
    }
    // A write may take only part of the data: after 4 of 10 bytes, the next sends 6 from offset 4.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return Error::from_errno(errno, path);
  return Ok();
}

}  // namespace app_lib::shell
