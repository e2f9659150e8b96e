/*
 * Answers questions about paths and makes small file changes, turning failed system calls into
 * errors built from errno and the path. No descriptor outlives a call, so a later call resolves
 * its path afresh. make_private_dir has to come before create_new_file when the target directory
 * may not exist, since the latter creates no parents.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "shell/git_posix.h"
#include "shell/posix_io.h"

namespace app_lib::shell {


Result<std::string> PosixGitFiles::canonicalize(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Error::from_errno(errno, path);
  return std::string(resolved.get());
}

Result<FileStat> PosixGitFiles::stat(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Error::from_errno(errno, path);
  return to_file_stat(st);
}

Result<std::string> PosixGitFiles::read_prefix(const std::string& path, size_t max_bytes) {
  return read_path(path, max_bytes);
}

// Follows links, so a link to a program counts. Directories are refused first, as their execute
// bit means search; AT_EACCESS then tests the effective user rather than the real one.
bool PosixGitFiles::is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

Result<void> PosixGitFiles::make_private_dir(const std::string& path) {
  if (path.empty() || path.front() != '/') return Error::from_errno(EINVAL, path);
  // Creates missing ancestors from the top down: /a/b gives the prefixes /a and /a/b, and npos
  // marks the full path as the last. EEXIST is accepted because another process may create the
  // directory between stat and mkdir.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string prefix = path.substr(0, at);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return Error::from_errno(errno, prefix);
    if (at == std::string::npos) break;
  }
  // The directory holds copies of old note versions: it must be ours alone,
  // also when an earlier version of the program created it more widely.
  struct stat st {};
  // lstat rather than stat, so a link in the last place fails the directory check instead of
  // passing as its target.
  if (::lstat(path.c_str(), &st) != 0) return Error::from_errno(errno, path);
  if (!S_ISDIR(st.st_mode)) return Error::from_errno(ENOTDIR, path);
  if (st.st_uid != ::geteuid()) return Error::from_errno(EPERM, path);
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return Error::from_errno(errno, path);
  return Ok();
}

Result<void> PosixGitFiles::create_new_file(const std::string& path, std::string_view data) {
  // O_EXCL makes an existing name fail; past this point the file is one this call created, so the
  // error paths may unlink it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno(errno, path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return Error::from_errno(err, path);
    }
    done += static_cast<size_t>(n);
  }
  // close can report a delayed write error, so success waits for it.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Error::from_errno(err, path);
  }
  return Ok();
}

Result<void> PosixGitFiles::remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error::from_errno(errno, path);
  return Ok();
}

Result<std::vector<DirEntry>> PosixGitFiles::list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Error::from_errno(errno, path);
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, FileStat::Type::kOther};
    if (e->d_type == DT_REG) entry.type = FileStat::Type::kRegular;
    else if (e->d_type == DT_DIR) entry.type = FileStat::Type::kDirectory;
    else if (e->d_type == DT_LNK) entry.type = FileStat::Type::kSymlink;
    else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      // If the status can't be read, the entry stays listed as kOther.
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = to_file_stat(st).type;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

int PosixGitFiles::process_id() { return static_cast<int>(::getpid()); }

}  // namespace app_lib::shell

