/*
 * Carries out file calls, task scheduling, clocks and environment lookups on POSIX. A failed
 * system call becomes an error built from errno and the path. Whole-file reads and writes go
 * through read_path and write_path, while tasks go to one of three thread pools or, through a
 * hook, to the main thread. The pools live until shutdown, which the destructor also runs.
 */
#include "shell/posix_env.h"

#include "shell/posix_io.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdlib>

namespace app_lib::shell {

// Separate pools keep long blocking jobs from using up the threads that async and file tasks need.
struct PosixEnv::Pools {
  Pools(unsigned a, unsigned b, unsigned f) : async_pool(a), blocking_pool(b), file_pool(f) {}
  asio::thread_pool async_pool;
  asio::thread_pool blocking_pool;
  asio::thread_pool file_pool;
};

// The parameter is already moved from when files_ is built, so files_ reads hooks_.trash; this
// relies on hooks_ being declared before files_.
PosixEnv::PosixEnv(PosixEnvHooks hooks, unsigned async_threads, unsigned blocking_threads, unsigned file_threads)
    : hooks_(std::move(hooks)),
      files_(hooks_.trash),
      pools_(std::make_unique<Pools>(async_threads, blocking_threads, file_threads)) {}

PosixEnv::~PosixEnv() { shutdown(); }

// All pools are stopped before the first join, so none goes on starting queued tasks while another
// is waited for. Running tasks finish first, so a pool thread must not call this: it would wait
// for itself.
void PosixEnv::shutdown() {
  if (!pools_) return;
  pools_->async_pool.stop();
  pools_->blocking_pool.stop();
  pools_->file_pool.stop();
  pools_->async_pool.join();
  pools_->blocking_pool.join();
  pools_->file_pool.join();
}

Result<std::string> PosixEnv::read_file(const std::string& path) {
  return read_path(path);
}

Result<void> PosixEnv::write_file(const std::string& path, const std::string& data) {
  return write_path(path, data, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<void> PosixEnv::append_file(const std::string& path, const std::string& data) {
  return write_path(path, data, O_WRONLY | O_CREAT | O_APPEND);
}

Result<void> PosixEnv::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::from_errno(errno, from);
  return Ok();
}

// A read-only descriptor is enough to flush, which also lets a directory be synced. errno is saved
// before close can overwrite it.
Result<void> PosixEnv::fsync(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno, path);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Error::from_errno(err, path);
  return Ok();
}

Result<FileStat> PosixEnv::stat(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Error::from_errno(errno, path);
  return to_file_stat(st);
}

Result<std::vector<DirEntry>> PosixEnv::list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Error::from_errno(errno, path);
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, FileStat::Type::kOther};
    if (e->d_type == DT_REG) entry.type = FileStat::Type::kRegular;
    else if (e->d_type == DT_DIR) entry.type = FileStat::Type::kDirectory;
    else if (e->d_type == DT_LNK) entry.type = FileStat::Type::kSymlink;
    else if (e->d_type == DT_UNKNOWN) {
      // Some file systems do not report a type; lstat then finds it without following links. If
      // that fails, the entry stays kOther.
      if (auto st = stat(path + "/" + name, false); st.ok()) entry.type = st->type;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

Result<void> PosixEnv::make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return Error::from_errno(errno, path);
  return Ok();
}

Result<void> PosixEnv::remove(const std::string& path) {
  if (::remove(path.c_str()) != 0) return Error::from_errno(errno, path);
  return Ok();
}

Result<void> PosixEnv::trash(const std::string& path) {
  if (!hooks_.trash) return Error::unavailable("trash is not available");
  return hooks_.trash(path);
}

void PosixEnv::schedule_async(Task task) { asio::post(pools_->async_pool, std::move(task)); }
namespace {

// Blocking-pool work (git, search, scans) yields the processor to the
// user's saves, the page and the main loop; the git processes these threads
// start inherit the lower priority.
void lower_this_threads_priority() {
  // The thread_local initialiser runs once per thread, so a reused worker does not drop by another
  // five with each task.
  thread_local const bool lowered = [] {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority may rightly return -1, so only errno, cleared first, tells a failure.
    errno = 0;
    int now = ::getpriority(PRIO_PROCESS, tid);
    // Nice values stop at 19: 0 becomes 5, and 17 becomes 19 rather than 22.
    if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(now + 5, 19));
    return true;
  }();
  (void)lowered;
}

}  // namespace

void PosixEnv::schedule_blocking(Task task) {
  // The priority is lowered inside the worker; done outside this lambda, it would slow the
  // caller's thread instead.
  asio::post(pools_->blocking_pool, [task = std::move(task)] {
    lower_this_threads_priority();
    task();
  });
}
void PosixEnv::schedule_file_work(Task task) { asio::post(pools_->file_pool, std::move(task)); }
void PosixEnv::post_to_main(Task task) { hooks_.post_to_main(std::move(task)); }

int64_t PosixEnv::now_monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t PosixEnv::now_wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> PosixEnv::get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An unset variable gives nullopt, while one set to nothing gives an empty string.
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace app_lib::shell
