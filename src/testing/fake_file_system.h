#pragma once

// An in-memory fs::FileSystem for the file module's tests: inodes with hard
// links, symbolic links, FIFOs, owners, permission bits, extended attributes,
// flock holders, descriptors, and failures injected per call.
//
// Durability model: what a file holds and what a directory lists become
// durable only when that file or directory is synced. crash() throws away
// everything else, as a power cut would; freeze_after(n) makes the n-th
// mutating call and every later call fail with EIO, as if the process died
// there. Files and folders added by the test are durable from the start.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs/file_system.h"

namespace app_lib::testing {

class FakeFileSystem : public fs::FileSystem {
 public:
  enum class Op {
    kOpen, kRead, kWrite, kTruncate, kSync, kSetGroup, kSetMode, kListXattrs, kGetXattr,
    kSetXattr, kLock, kFstat, kStat, kCanonicalize, kRename, kRenameNoReplace, kLink, kUnlink,
    kMkdir, kTrash, kOpenDir, kReadDir, kStatEntry,
  };

  FakeFileSystem();

  // --- Building a tree (parents are created as folders, mode 0755) --------
  void add_dir(const std::string& path, uint32_t mode = 0755);
  void add_file(const std::string& path, const std::string& data, uint32_t mode = 0644);
  void add_symlink(const std::string& path, const std::string& target);
  void add_fifo(const std::string& path);
  void add_hard_link(const std::string& existing, const std::string& path);
  // Appends to a file's bytes (links followed), as another program would.
  void append(const std::string& path, const std::string& data);
  // Follows links.
  void set_owner(const std::string& path, uint32_t uid, uint32_t gid);
  void put_xattr(const std::string& path, const std::string& name, const std::string& value);
  // Sets the modification time (links followed), as `touch -d` would.
  void set_mtime(const std::string& path, int64_t mtime_ns);

  // --- Looking (links followed) ----------------------------------------------
  std::optional<std::string> contents(const std::string& path);
  std::map<std::string, std::string> xattrs_of(const std::string& path);
  std::vector<std::string> names_in(const std::string& dir);
  bool exists(const std::string& path);  // link status
  int open_descriptors();

  // --- Failures ----------------------------------------------------------------
  // Fails calls of `op` whose path (for descriptor calls: the path it was
  // opened with; for xattr calls also matched against the attribute name)
  // ends with `suffix`: `skip` matching calls pass first, then `times` fail.
  void fail(Op op, int err, std::string suffix = {}, int times = 1, int skip = 0);
  // Another process holds the flock of this directory (or file).
  void hold_lock_elsewhere(const std::string& path, bool held = true);
  // Writes accept at most this many bytes per call (0: no limit).
  void set_max_write(size_t bytes) { max_write_ = bytes; }
  // rename_noreplace answers EINVAL, as on a volume without it.
  void set_noreplace_unsupported(bool v) { noreplace_unsupported_ = v; }
  // Listings leave every entry's type out (DT_UNKNOWN), as some volumes do.
  bool entry_types_unknown = false;

  // --- Crashes -----------------------------------------------------------------
  void freeze_after(int mutations);
  bool frozen() const { return frozen_; }
  int mutations() const { return mutations_; }
  // Drops every descriptor and everything not synced; unfreezes.
  void crash();
  // Drops every descriptor only (the process died, the kernel kept its writes).
  void kill_process();

  std::vector<std::string> trashed;
  std::vector<int> pauses;
  std::vector<std::string> calls;  // "{op} {path}" of every call, in order
  // Runs at the start of every call (the fake's lock is held; it may use the
  // builders), e.g. to change a file while a worker reads it.
  std::function<void(Op op, const std::string& path)> on_call;
  uint32_t euid = 1000;
  uint32_t egid = 1000;
  std::set<uint32_t> groups{1000};
  uint32_t umask = 022;
  int64_t pid = 4242;

  // fs::FileSystem
  fs::SysResult<int> open(const std::string& path, unsigned flags, uint32_t mode) override;
  void close(int fd) override;
  fs::SysResult<fs::Stat> fstat(int fd) override;
  fs::SysResult<size_t> read(int fd, char* buf, size_t size, int64_t offset) override;
  fs::SysResult<size_t> write(int fd, const char* buf, size_t size, int64_t offset) override;
  fs::SysResult<void> truncate(int fd, uint64_t size) override;
  fs::SysResult<void> sync(int fd) override;
  fs::SysResult<void> set_group(int fd, uint32_t gid) override;
  fs::SysResult<void> set_mode(int fd, uint32_t mode) override;
  fs::SysResult<std::vector<std::string>> list_xattrs(int fd) override;
  fs::SysResult<std::string> get_xattr(int fd, const std::string& name) override;
  fs::SysResult<void> set_xattr(int fd, const std::string& name, const std::string& value) override;
  fs::SysResult<void> try_lock_exclusive(int fd) override;
  fs::SysResult<fs::Stat> stat(const std::string& path, bool follow) override;
  fs::SysResult<std::string> canonicalize(const std::string& path) override;
  fs::SysResult<void> rename(const std::string& from, const std::string& to) override;
  fs::SysResult<void> rename_noreplace(const std::string& from, const std::string& to) override;
  fs::SysResult<void> link(const std::string& from, const std::string& to) override;
  fs::SysResult<void> unlink(const std::string& path) override;
  fs::SysResult<void> mkdir(const std::string& path, uint32_t mode) override;
  // Fault subjects: kOpenDir the directory; kReadDir and kStatEntry the
  // directory joined with the entry's name. Entries come in name order.
  fs::SysResult<std::unique_ptr<fs::DirectoryStream>> open_directory(const std::string& path) override;
  // Its kOpenDir subject is the descriptor's path joined with `name`.
  fs::SysResult<std::unique_ptr<fs::DirectoryStream>> open_directory_at(int dir_fd, const std::string& name) override;
  Result<void> trash(const std::string& path) override;
  uint32_t effective_uid() override { return euid; }
  int64_t process_id() override { return pid; }
  void pause_ms(int ms) override;

 private:
  class FakeDirectoryStream;
  enum class Kind { kFile, kDir, kLink, kFifo };
  struct Inode {
    Kind kind = Kind::kFile;
    uint32_t mode = 0644, uid = 1000, gid = 1000;
    std::string data, durable_data;
    std::map<std::string, int> entries, durable_entries;
    std::string target;  // of a link
    std::map<std::string, std::string> xattrs;
    int64_t mtime_ns = 0;
    bool locked_elsewhere = false;
    int lock_fd = -1;
  };
  struct OpenFile {
    int ino = -1;
    unsigned flags = 0;
    uint64_t pos = 0;
    std::string path;
  };
  struct Lookup {
    int err = 0;
    int ino = -1;      // the entry, when found
    int parent = -1;   // the folder that holds (or would hold) it
    std::string name;  // its name there
    std::string canonical;
  };
  struct Fault {
    Op op;
    int err;
    std::string suffix;
    int times, skip;
  };

  Lookup resolve(const std::string& path, bool follow_last, bool no_links = false) const;
  int make_inode(Kind kind, uint32_t mode);
  int ensure_dirs(const std::string& path);  // for the builders
  int lookup_or_die(const std::string& path, bool follow);
  bool may_write(const Inode& node) const;
  bool may_read(const Inode& node) const;
  uint64_t link_count(int ino) const;
  fs::Stat stat_of(int ino) const;
  // Checks the crash state and the fault table; 0 when the call may go on.
  int enter(Op op, const std::string& subject, bool mutates, const std::string& extra = {});
  void touch(Inode& node);
  bool is_inside(int ino, int ancestor) const;
  fs::SysResult<std::unique_ptr<fs::DirectoryStream>> open_listing(const std::string& path, bool follow_last);
  fs::SysResult<void> do_rename(const std::string& from, const std::string& to, bool noreplace);

  mutable std::recursive_mutex mu_;
  std::map<int, Inode> inodes_;
  std::map<int, OpenFile> fds_;
  std::vector<Fault> faults_;
  int next_ino_ = 1;
  int next_fd_ = 3;
  int root_ = 0;
  int64_t clock_ns_ = 1'700'000'000'000'000'000;
  size_t max_write_ = 0;
  bool noreplace_unsupported_ = false;
  int freeze_at_ = 0;
  int mutations_ = 0;
  bool frozen_ = false;
};

// A row of a failure table: the call to fail, its errno, and the OS text
// the worker must answer with.
struct InjectedFault {
  FakeFileSystem::Op op;
  int err;
  const char* message;
};

}  // namespace app_lib::testing
