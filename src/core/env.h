#pragma once

// The seam between the host modules and the platform: files, scheduling and
// clocks. Child processes have their own seam (core/process.h). Workers take an `Env&` and never reach for a global,
// so tests run them against FakeEnv (src/testing/) and a manual clock.
//
// Thread safety: every method may be called from any thread at the same time,
// except where a method says otherwise. post_to_main runs its task on the
// platform main thread, in posting order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace app_lib {

namespace fs {
class FileSystem;  // fs/file_system.h
}

struct FileStat {
  enum class Type { kRegular, kDirectory, kSymlink, kOther };
  Type type = Type::kOther;
  uint64_t size = 0;
  // Modification time in nanoseconds since the Unix epoch; may be negative.
  int64_t mtime_ns = 0;
  uint64_t nlink = 1;
  uint32_t uid = 0;
  uint32_t mode = 0;
  bool is_regular() const { return type == Type::kRegular; }
  bool is_directory() const { return type == Type::kDirectory; }
  bool is_symlink() const { return type == Type::kSymlink; }
};

struct DirEntry {
  std::string name;
  FileStat::Type type = FileStat::Type::kOther;
};

using Task = std::function<void()>;

class Env {
 public:
  virtual ~Env() = default;

  // Files. Paths are absolute. `stat` does not follow a final symlink when
  // `follow` is false. Errors: not_found, permission_denied, io_error
  // (the OS text in the form "{} (os error {})").
  virtual Result<std::string> read_file(const std::string& path) = 0;
  virtual Result<void> write_file(const std::string& path, const std::string& data) = 0;
  // Appends to a file, creating it when missing. The default reads and
  // rewrites; PosixEnv appends in place.
  virtual Result<void> append_file(const std::string& path, const std::string& data);
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  virtual Result<void> fsync(const std::string& path) = 0;
  virtual Result<FileStat> stat(const std::string& path, bool follow = true) = 0;
  virtual Result<std::vector<DirEntry>> list_dir(const std::string& path) = 0;
  virtual Result<void> make_dir(const std::string& path) = 0;
  virtual Result<void> remove(const std::string& path) = 0;
  // Moves a file or folder to the user's Trash.
  virtual Result<void> trash(const std::string& path) = 0;
  // Descriptor-level file calls (exclusive renames, links, advisory locks,
  // extended attributes) for the file module; see fs/file_system.h.
  virtual fs::FileSystem& file_system() = 0;

  // Scheduling: the asynchronous runtime, its blocking pool, and the main
  // thread. Tasks never run inline in the caller.
  virtual void schedule_async(Task task) = 0;
  virtual void schedule_blocking(Task task) = 0;
  // The workers of file commands (reads, saves, renames): a pool of their
  // own, so a save never waits behind git or search work queued on the
  // blocking pool. Without one, the blocking pool.
  virtual void schedule_file_work(Task task) { schedule_blocking(std::move(task)); }
  virtual void post_to_main(Task task) = 0;

  // Clocks: monotonic for budgets and timeouts, wall for stamps.
  virtual int64_t now_monotonic_ns() = 0;
  virtual int64_t now_wall_ns() = 0;

  // A process-environment variable, or nothing.
  virtual std::optional<std::string> get_env(const std::string& name) = 0;
};

inline Result<void> Env::append_file(const std::string& path, const std::string& data) {
  std::string existing;
  if (auto r = read_file(path); r.ok()) existing = std::move(r.value());
  else if (!r.error().is_not_found()) return r.error();
  return write_file(path, existing + data);
}

// Forwards every call to another Env so a test can override one of them.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  Result<std::string> read_file(const std::string& p) override { return target_.read_file(p); }
  Result<void> write_file(const std::string& p, const std::string& d) override {
    return target_.write_file(p, d);
  }
  Result<void> append_file(const std::string& p, const std::string& d) override {
    return target_.append_file(p, d);
  }
  Result<void> rename(const std::string& f, const std::string& t) override {
    return target_.rename(f, t);
  }
  Result<void> fsync(const std::string& p) override { return target_.fsync(p); }
  Result<FileStat> stat(const std::string& p, bool follow) override {
    return target_.stat(p, follow);
  }
  Result<std::vector<DirEntry>> list_dir(const std::string& p) override {
    return target_.list_dir(p);
  }
  Result<void> make_dir(const std::string& p) override { return target_.make_dir(p); }
  Result<void> remove(const std::string& p) override { return target_.remove(p); }
  Result<void> trash(const std::string& p) override { return target_.trash(p); }
  fs::FileSystem& file_system() override { return target_.file_system(); }
  void schedule_async(Task t) override { target_.schedule_async(std::move(t)); }
  void schedule_blocking(Task t) override { target_.schedule_blocking(std::move(t)); }
  void schedule_file_work(Task t) override { target_.schedule_file_work(std::move(t)); }
  void post_to_main(Task t) override { target_.post_to_main(std::move(t)); }
  int64_t now_monotonic_ns() override { return target_.now_monotonic_ns(); }
  int64_t now_wall_ns() override { return target_.now_wall_ns(); }
  std::optional<std::string> get_env(const std::string& n) override { return target_.get_env(n); }

 private:
  Env& target_;
};

}  // namespace app_lib
