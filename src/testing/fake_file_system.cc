/*
 * Simulates a POSIX-like file system in memory. Folders map names to inode numbers, so hard links,
 * renames and open descriptors work on shared inodes. System-call methods such as open() and
 * rename() first go through enter(), which logs the call and may inject an error, then usually
 * resolve() a path and check permissions. Builders such as add_file() skip that gate. File data
 * and folder entries each have a live and a durable copy: sync() copies live to durable, and
 * crash() copies durable back, which shows whether code under test synced the right things in
 * time.
 */
#include "testing/fake_file_system.h"

#include <cerrno>
#include <deque>
#include <stdexcept>

#include "fs/path_rules.h"

namespace app_lib::testing {

using fs::SysError;
using fs::SysResult;

namespace {

// These names form the first word of each entry in calls, so renaming one changes what tests see
// in the log. The switch has no default, which lets compilers warn when a new Op lacks a case.
const char* op_name(FakeFileSystem::Op op) {
  using Op = FakeFileSystem::Op;
  switch (op) {
    case Op::kOpen: return "open";
    case Op::kRead: return "read";
    case Op::kWrite: return "write";
    case Op::kTruncate: return "truncate";
    case Op::kSync: return "sync";
    case Op::kSetGroup: return "set_group";
    case Op::kSetMode: return "set_mode";
    case Op::kListXattrs: return "list_xattrs";
    case Op::kGetXattr: return "get_xattr";
    case Op::kSetXattr: return "set_xattr";
    case Op::kLock: return "lock";
    case Op::kFstat: return "fstat";
    case Op::kStat: return "stat";
    case Op::kCanonicalize: return "canonicalize";
    case Op::kRename: return "rename";
    case Op::kRenameNoReplace: return "rename_noreplace";
    case Op::kLink: return "link";
    case Op::kUnlink: return "unlink";
    case Op::kMkdir: return "mkdir";
    case Op::kTrash: return "trash";
    case Op::kOpenDir: return "open_dir";
    case Op::kReadDir: return "read_dir";
    case Op::kStatEntry: return "stat_entry";
  }
  return "?";
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The root folder belongs to uid 0 with mode 0755, whatever euid is. Code running as another user
// therefore cannot create names directly in "/" and needs a folder made by a builder first.
FakeFileSystem::FakeFileSystem() {
  root_ = make_inode(Kind::kDir, 0755);
  inodes_[root_].uid = 0;
  inodes_[root_].gid = 0;
}

// The new inode has no name yet; the caller must enter it in a folder. It belongs to the euid and
// egid of this moment, so a test that changes them affects later files only. Its time is the
// current clock value, which is not moved forward here.
int FakeFileSystem::make_inode(Kind kind, uint32_t mode) {
  int ino = next_ino_++;
  Inode& node = inodes_[ino];
  node.kind = kind;
  node.mode = mode & 07777;
  node.uid = euid;
  node.gid = egid;
  node.mtime_ns = clock_ns_;
  return ino;
}

// Times come from the fake clock, not from the node's old value, so a touch after set_mtime() may
// move the time backwards.
void FakeFileSystem::touch(Inode& node) {
  clock_ns_ += 1'000'123;  // distinct, not millisecond-aligned times
  node.mtime_ns = clock_ns_;
}

// --- Builders ------------------------------------------------------------------

int FakeFileSystem::ensure_dirs(const std::string& path) {
  int cur = root_;
  for (auto part : fs::path_components(path)) {
    std::string name(part);
    Inode& dir = inodes_.at(cur);
    auto it = dir.entries.find(name);
    if (it == dir.entries.end()) {
      int ino = make_inode(Kind::kDir, 0755);
      inodes_.at(cur).entries[name] = ino;
      // Builders write the live and the durable entry together, so what a test sets up survives
      // crash() without a sync.
      inodes_.at(cur).durable_entries[name] = ino;
      cur = ino;
    } else {
      cur = it->second;
      if (inodes_.at(cur).kind == Kind::kLink) cur = lookup_or_die(inodes_.at(cur).target, true);
    }
  }
  return cur;
}

// For test setup: a wrong path there throws, instead of returning an error that could pass for a
// simulated one.
int FakeFileSystem::lookup_or_die(const std::string& path, bool follow) {
  Lookup l = resolve(path, follow);
  if (l.err != 0 || l.ino < 0) throw std::logic_error("FakeFileSystem: no such path " + path);
  return l.ino;
}

// The mode goes to the last folder, even if it existed already; missing parents get 0755.
void FakeFileSystem::add_dir(const std::string& path, uint32_t mode) {
  std::lock_guard lock(mu_);
  inodes_.at(ensure_dirs(path)).mode = mode & 07777;
}

void FakeFileSystem::add_file(const std::string& path, const std::string& data, uint32_t mode) {
  std::lock_guard lock(mu_);
  int dir = ensure_dirs(fs::parent_path(path).value_or("/"));
  std::string name = fs::file_name(path).value();
  // Always a new inode. Adding over an existing name replaces the entry, and other hard links to
  // the old inode keep the old data.
  int ino = make_inode(Kind::kFile, mode);
  inodes_.at(ino).data = inodes_.at(ino).durable_data = data;
  inodes_.at(dir).entries[name] = ino;
  inodes_.at(dir).durable_entries[name] = ino;
}

// The target is stored as given and not looked up, so a dangling link or a loop can be built.
void FakeFileSystem::add_symlink(const std::string& path, const std::string& target) {
  std::lock_guard lock(mu_);
  int dir = ensure_dirs(fs::parent_path(path).value_or("/"));
  int ino = make_inode(Kind::kLink, 0777);
  inodes_.at(ino).target = target;
  std::string name = fs::file_name(path).value();
  inodes_.at(dir).entries[name] = ino;
  inodes_.at(dir).durable_entries[name] = ino;
}

void FakeFileSystem::add_fifo(const std::string& path) {
  std::lock_guard lock(mu_);
  int dir = ensure_dirs(fs::parent_path(path).value_or("/"));
  int ino = make_inode(Kind::kFifo, 0644);
  std::string name = fs::file_name(path).value();
  inodes_.at(dir).entries[name] = ino;
  inodes_.at(dir).durable_entries[name] = ino;
}

void FakeFileSystem::add_hard_link(const std::string& existing, const std::string& path) {
  std::lock_guard lock(mu_);
  // The last link is not followed, so a link itself can get a second name. Both names then share
  // one inode, and stat_of() counts both.
  int ino = lookup_or_die(existing, false);
  int dir = ensure_dirs(fs::parent_path(path).value_or("/"));
  std::string name = fs::file_name(path).value();
  inodes_.at(dir).entries[name] = ino;
  inodes_.at(dir).durable_entries[name] = ino;
}

// Changes the file without a log entry, a permission check or an injected fault. The durable copy
// stays as it was, so crash() drops the added bytes.
void FakeFileSystem::append(const std::string& path, const std::string& data) {
  std::lock_guard lock(mu_);
  Inode& node = inodes_.at(lookup_or_die(path, true));
  node.data += data;
  touch(node);
}

void FakeFileSystem::set_owner(const std::string& path, uint32_t uid, uint32_t gid) {
  std::lock_guard lock(mu_);
  Inode& node = inodes_.at(lookup_or_die(path, true));
  node.uid = uid;
  node.gid = gid;
}

// Skips the checks in set_xattr(), so a test can plant a security.* attribute while euid is not 0.
void FakeFileSystem::put_xattr(const std::string& path, const std::string& name,
                               const std::string& value) {
  std::lock_guard lock(mu_);
  inodes_.at(lookup_or_die(path, true)).xattrs[name] = value;
}

void FakeFileSystem::set_mtime(const std::string& path, int64_t mtime_ns) {
  std::lock_guard lock(mu_);
  inodes_.at(lookup_or_die(path, true)).mtime_ns = mtime_ns;
}

// Returns the live data, following links. Missing paths and anything but a regular file give
// nullopt rather than an exception.
std::optional<std::string> FakeFileSystem::contents(const std::string& path) {
  std::lock_guard lock(mu_);
  Lookup l = resolve(path, true);
  if (l.err != 0 || l.ino < 0 || inodes_.at(l.ino).kind != Kind::kFile) return std::nullopt;
  return inodes_.at(l.ino).data;
}

std::map<std::string, std::string> FakeFileSystem::xattrs_of(const std::string& path) {
  std::lock_guard lock(mu_);
  return inodes_.at(lookup_or_die(path, true)).xattrs;
}

std::vector<std::string> FakeFileSystem::names_in(const std::string& dir) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, ino] : inodes_.at(lookup_or_die(dir, true)).entries) out.push_back(name);
  return out;
}

// Does not follow a final link, so a dangling link counts as existing.
bool FakeFileSystem::exists(const std::string& path) {
  std::lock_guard lock(mu_);
  Lookup l = resolve(path, false);
  return l.err == 0 && l.ino >= 0;
}

// Lets a test check that the code closed what it opened.
int FakeFileSystem::open_descriptors() {
  std::lock_guard lock(mu_);
  return static_cast<int>(fds_.size());
}

// Adds a rule that enter() applies to matching calls. With skip 2 and times 1, the first two
// matches pass, the third fails with err, and the rule is then gone.
void FakeFileSystem::fail(Op op, int err, std::string suffix, int times, int skip) {
  std::lock_guard lock(mu_);
  faults_.push_back({op, err, std::move(suffix), times, skip});
}

// This flag is separate from lock_fd, so kill_process() does not clear it; the test must release
// it with held = false.
void FakeFileSystem::hold_lock_elsewhere(const std::string& path, bool held) {
  std::lock_guard lock(mu_);
  inodes_.at(lookup_or_die(path, true)).locked_elsewhere = held;
}

void FakeFileSystem::freeze_after(int mutations) {
  std::lock_guard lock(mu_);
  // The target counts from now. After 5 mutating calls, an argument of 2 gives 7: the sixth gets
  // through, while the seventh fails and freezes everything after it.
  freeze_at_ = mutations_ + mutations;
}

// Models the process dying while the machine keeps running: descriptors and their locks go, but
// unsynced data stays. Setting freeze_at_ to 0 disarms the freeze, because the counter is raised
// before it is compared.
void FakeFileSystem::kill_process() {
  std::lock_guard lock(mu_);
  fds_.clear();
  for (auto& [ino, node] : inodes_) node.lock_fd = -1;
  frozen_ = false;
  freeze_at_ = 0;
}

// Models power loss: on top of kill_process(), unsynced data and folder entries are lost. Modes,
// owners, attributes and times have no durable copy and keep their live values.
void FakeFileSystem::crash() {
  std::lock_guard lock(mu_);
  kill_process();
  for (auto& [ino, node] : inodes_) {
    // A file created and synced, but whose folder was not synced, keeps its data in an inode that
    // no longer has a name here.
    node.data = node.durable_data;
    node.entries = node.durable_entries;
  }
}

// --- Internals -------------------------------------------------------------------

FakeFileSystem::Lookup FakeFileSystem::resolve(const std::string& path, bool follow_last,
                                               bool no_links) const {
  Lookup out;
  if (path.empty()) {
    out.err = ENOENT;
    return out;
  }
  std::deque<std::string> todo;
  for (auto part : fs::path_components(path)) todo.emplace_back(part);
  // The folders walked so far, root first. names holds their names without the root, so it is one
  // shorter, and the two must be pushed and popped together.
  std::vector<int> stack{root_};
  std::vector<std::string> names;
  int links = 0;
  while (!todo.empty()) {
    std::string part = todo.front();
    todo.pop_front();
    const bool last = todo.empty();
    if (part == "..") {
      // At the root, ".." stays at the root.
      if (stack.size() > 1) {
        stack.pop_back();
        names.pop_back();
      }
      continue;
    }
    const Inode& dir = inodes_.at(stack.back());
    if (dir.kind != Kind::kDir) {
      out.err = ENOTDIR;
      return out;
    }
    auto it = dir.entries.find(part);
    if (it == dir.entries.end()) {
      out.err = ENOENT;
      if (last) {
        out.parent = stack.back();
        out.name = part;
      }
      return out;
    }
    const Inode& child = inodes_.at(it->second);
    // Links in the middle of a path are followed whatever follow_last says; that flag matters for
    // the last component only. With no_links, a link at any position fails.
    if (child.kind == Kind::kLink && (no_links || !last || follow_last)) {
      // The count covers the whole walk, so a link loop ends with ELOOP on the 41st link.
      if (no_links || ++links > 40) {
        out.err = ELOOP;
        return out;
      }
      std::deque<std::string> expanded;
      for (auto p : fs::path_components(child.target)) expanded.emplace_back(p);
      // The target goes in front of what is left. With "/l/x" and l pointing to "/a/b", the walk
      // goes on with a, b, x. A relative target continues from the folder that holds the link, as
      // that is still on top of the stack.
      todo.insert(todo.begin(), expanded.begin(), expanded.end());
      if (fs::is_absolute(child.target)) {
        stack = {root_};
        names.clear();
      }
      if (todo.empty()) {  // a link to "/"
        break;
      }
      continue;
    }
    if (last) {
      out.ino = it->second;
      out.parent = stack.back();
      out.name = part;
      std::string canonical;
      for (const auto& n : names) canonical += "/" + n;
      out.canonical = canonical + "/" + part;
      return out;
    }
    stack.push_back(it->second);
    names.push_back(part);
  }
  // Ended on a folder reached through "..", "." or a link.
  out.ino = stack.back();
  // The last step added no new name, so the answer is read off the stack. For the root, parent and
  // name stay unset, and callers use that to recognise it.
  std::string canonical;
  for (const auto& n : names) canonical += "/" + n;
  out.canonical = canonical.empty() ? "/" : canonical;
  if (stack.size() > 1) {
    out.parent = stack[stack.size() - 2];
    out.name = names.back();
  }
  return out;
}

// The first class that fits decides alone, as in POSIX. With mode 0460 the owner may not write,
// even if the owner is also in the group. Group membership is looked up in groups; egid is not
// consulted.
bool FakeFileSystem::may_write(const Inode& node) const {
  if (euid == 0) return true;
  if (node.uid == euid) return node.mode & 0200;
  if (groups.count(node.gid)) return node.mode & 0020;
  return node.mode & 0002;
}

bool FakeFileSystem::may_read(const Inode& node) const {
  if (euid == 0) return true;
  if (node.uid == euid) return node.mode & 0400;
  if (groups.count(node.gid)) return node.mode & 0040;
  return node.mode & 0004;
}

// Counts live names across the folders instead of keeping a counter that could drift. A file that
// was unlinked while open gives 0.
uint64_t FakeFileSystem::link_count(int ino) const {
  uint64_t n = 0;
  for (const auto& [i, node] : inodes_)
    if (node.kind == Kind::kDir)
      for (const auto& [name, child] : node.entries)
        if (child == ino) ++n;
  return n;
}

fs::Stat FakeFileSystem::stat_of(int ino) const {
  const Inode& node = inodes_.at(ino);
  fs::Stat st;
  switch (node.kind) {
    case Kind::kFile: st.type = fs::Stat::Type::kRegular; break;
    case Kind::kDir: st.type = fs::Stat::Type::kDirectory; break;
    case Kind::kLink: st.type = fs::Stat::Type::kSymlink; break;
    case Kind::kFifo: st.type = fs::Stat::Type::kOther; break;
  }
  st.mode = node.mode;
  st.uid = node.uid;
  st.gid = node.gid;
  // Folders report a fixed 2, whatever subfolders they have.
  st.nlink = node.kind == Kind::kDir ? 2 : link_count(ino);
  st.size = node.kind == Kind::kLink ? node.target.size() : node.data.size();
  // Floor division, so times before the epoch keep 0 <= nsec < 1e9.
  st.mtime_sec = node.mtime_ns / 1'000'000'000;
  st.mtime_nsec = node.mtime_ns % 1'000'000'000;
  // Division in C++ rounds toward zero. For -1 ns it gives 0 s and -1 ns, which becomes -1 s and
  // 999,999,999 ns.
  if (st.mtime_nsec < 0) {
    st.mtime_sec -= 1;
    st.mtime_nsec += 1'000'000'000;
  }
  st.dev = 1;
  st.ino = static_cast<uint64_t>(ino);
  return st;
}

// The gate for simulated calls: returns 0 to go on or the errno to fail with. Callers must invoke
// it before changing any state, so an injected failure leaves the files untouched. extra is a
// second string that a rule's suffix may match, used for attribute names.
int FakeFileSystem::enter(Op op, const std::string& subject, bool mutates, const std::string& extra) {
  // Logged first, so calls that go on to fail also appear in the log.
  calls.push_back(std::string(op_name(op)) + " " + subject);
  // Runs in the middle of the operation, before paths are resolved, so a change the hook makes to
  // the tree is seen by this very call.
  if (on_call) on_call(op, subject);
  if (frozen_) return EIO;
  // Counts attempts that reach this point, including those that fail later, for example on
  // permissions.
  if (mutates && ++mutations_ == freeze_at_) {
    frozen_ = true;
    return EIO;
  }
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op) continue;
    // For renames and links the subject is "from -> to", so a suffix selects by the destination.
    if (!ends_with(subject, it->suffix) && (extra.empty() || !ends_with(extra, it->suffix))) continue;
    if (it->skip > 0) {
      // A skipped rule does not end the search; a later rule may still fail this same call.
      --it->skip;
      continue;
    }
    int err = it->err;
    if (--it->times <= 0) faults_.erase(it);
    return err;
  }
  return 0;
}

bool FakeFileSystem::is_inside(int ino, int ancestor) const {
  // Is `ino` the folder `ancestor` or below it?
  if (ino == ancestor) return true;
  const Inode& dir = inodes_.at(ancestor);
  if (dir.kind != Kind::kDir) return false;
  for (const auto& [name, child] : dir.entries)
    if (inodes_.at(child).kind == Kind::kDir && is_inside(ino, child)) return true;
  return false;
}

// --- Descriptors -------------------------------------------------------------------

SysResult<int> FakeFileSystem::open(const std::string& path, unsigned flags, uint32_t mode) {
  std::lock_guard lock(mu_);
  const bool create = flags & fs::kCreate;
  // Opening with create or truncate counts as a mutation even if the file exists and nothing
  // changes.
  if (int err = enter(Op::kOpen, path, create || (flags & fs::kTruncate))) return SysError{err};
  const bool exclusive_create = create && (flags & fs::kExclusive);
  // An exclusive create must not follow a final link: the link itself already occupies the name,
  // so the result is EEXIST, even if it dangles.
  const bool follow = !(flags & (fs::kNoFollow | fs::kNoFollowAny)) && !exclusive_create;
  Lookup l = resolve(path, follow, flags & fs::kNoFollowAny);
  const bool wants_write = flags & fs::kWrite;
  int ino = l.ino;
  // When a followed link dangles, parent and name describe its target, so the target file is
  // created and the link stays.
  if (l.err == ENOENT && create && l.parent >= 0) {
    if (!may_write(inodes_.at(l.parent))) return SysError{EACCES};
    // No permission check follows for a new file, so it can be opened for writing even if its mode
    // is read-only, as in POSIX.
    ino = make_inode(Kind::kFile, mode & ~umask);
    // Goes into the live entries only. Until the folder is synced, crash() makes the new name
    // disappear.
    inodes_.at(l.parent).entries[l.name] = ino;
    touch(inodes_.at(l.parent));
  } else if (l.err != 0) {
    return SysError{l.err};
  } else {
    Inode& node = inodes_.at(ino);
    if (exclusive_create) return SysError{EEXIST};
    if (node.kind == Kind::kLink) return SysError{ELOOP};
    if ((flags & fs::kDirectory) && node.kind != Kind::kDir) return SysError{ENOTDIR};
    if (node.kind == Kind::kDir && wants_write) return SysError{EISDIR};
    if (node.kind == Kind::kFifo && !(flags & fs::kNonBlock)) {
      // A real open would wait here for the other end, forever in a test.
      return SysError{EDEADLK};
    }
    if (node.kind == Kind::kFifo && wants_write) return SysError{ENXIO};  // no reader
    if (wants_write && !may_write(node)) return SysError{EACCES};
    if ((flags & fs::kRead) && !may_read(node)) return SysError{EACCES};
    if ((flags & fs::kTruncate) && wants_write && node.kind == Kind::kFile) {
      // The durable copy keeps the old contents until sync(), so a crash right after truncation
      // brings them back.
      node.data.clear();
      touch(node);
    }
  }
  int fd = next_fd_++;
  // The path is kept as it was opened, for the log, for fault matching and for
  // open_directory_at(). Reads and writes go by inode, so they still work after a rename or
  // unlink.
  fds_[fd] = OpenFile{ino, flags, 0, path};
  return fd;
}

void FakeFileSystem::close(int fd) {
  std::lock_guard lock(mu_);
  auto it = fds_.find(fd);
  // Throws so that a double close fails the test loudly.
  if (it == fds_.end()) throw std::logic_error("FakeFileSystem: close of an unknown descriptor");
  Inode& node = inodes_.at(it->second.ino);
  if (node.lock_fd == fd) node.lock_fd = -1;
  fds_.erase(it);
}

SysResult<fs::Stat> FakeFileSystem::fstat(int fd) {
  std::lock_guard lock(mu_);
  // An unknown or closed descriptor throws out_of_range here rather than returning EBADF; the
  // other descriptor calls do the same.
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kFstat, f.path, false)) return SysError{err};
  return stat_of(f.ino);
}

SysResult<size_t> FakeFileSystem::read(int fd, char* buf, size_t size, int64_t offset) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kRead, f.path, false)) return SysError{err};
  if (!(f.flags & fs::kRead)) return SysError{EBADF};
  const Inode& node = inodes_.at(f.ino);
  if (node.kind == Kind::kDir) return SysError{EISDIR};
  if (node.kind == Kind::kFifo) return size_t{0};
  // A negative offset reads at the descriptor's own position and moves it; any other offset leaves
  // the position alone, like pread.
  uint64_t at = offset < 0 ? f.pos : static_cast<uint64_t>(offset);
  if (at >= node.data.size()) return size_t{0};
  // May return less than asked: with 10 bytes of data, 4 bytes wanted at 8 gives 2. At or past the
  // end the result is 0.
  size_t n = std::min<size_t>(size, node.data.size() - at);
  node.data.copy(buf, n, at);
  if (offset < 0) f.pos += n;
  return n;
}

SysResult<size_t> FakeFileSystem::write(int fd, const char* buf, size_t size, int64_t offset) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kWrite, f.path, true)) return SysError{err};
  if (!(f.flags & fs::kWrite)) return SysError{EBADF};
  Inode& node = inodes_.at(f.ino);
  if (node.kind == Kind::kFifo) return size;
  // A nonzero max_write_ forces short writes: with a limit of 4, a 10-byte write stores and
  // returns 4, so callers must loop.
  size_t n = max_write_ ? std::min(size, max_write_) : size;
  uint64_t at = offset < 0 ? f.pos : static_cast<uint64_t>(offset);
  // Fills a gap with zeros. Writing 2 bytes at 5 into a 3-byte file grows it to 7, with bytes 3
  // and 4 zero.
  if (node.data.size() < at + n) node.data.resize(at + n, '\0');
  node.data.replace(at, n, buf, n);
  if (offset < 0) f.pos += n;
  touch(node);
  return n;
}

SysResult<void> FakeFileSystem::truncate(int fd, uint64_t size) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kTruncate, f.path, true)) return SysError{err};
  Inode& node = inodes_.at(f.ino);
  if (node.kind != Kind::kFile) return SysError{EINVAL};
  if (!(f.flags & fs::kWrite)) return SysError{EBADF};
  // Growing pads with zeros. The descriptor's position is not moved.
  node.data.resize(size, '\0');
  touch(node);
  return fs::sys_ok();
}

SysResult<void> FakeFileSystem::sync(int fd) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kSync, f.path, true)) return SysError{err};
  Inode& node = inodes_.at(f.ino);
  if (node.kind == Kind::kFifo) return SysError{EINVAL};
  // Makes this one inode durable: contents for a file, names for a folder. Syncing a file does not
  // save its name; the folder that holds it needs its own sync.
  node.durable_data = node.data;
  node.durable_entries = node.entries;
  return fs::sys_ok();
}

SysResult<void> FakeFileSystem::set_group(int fd, uint32_t gid) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kSetGroup, f.path, true)) return SysError{err};
  Inode& node = inodes_.at(f.ino);
  // Anyone but root must own the file and belong to the new group.
  if (euid != 0 && (node.uid != euid || !groups.count(gid))) return SysError{EPERM};
  node.gid = gid;
  return fs::sys_ok();
}

SysResult<void> FakeFileSystem::set_mode(int fd, uint32_t mode) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kSetMode, f.path, true)) return SysError{err};
  Inode& node = inodes_.at(f.ino);
  if (euid != 0 && node.uid != euid) return SysError{EPERM};
  node.mode = mode & 07777;
  return fs::sys_ok();
}

SysResult<std::vector<std::string>> FakeFileSystem::list_xattrs(int fd) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kListXattrs, f.path, false)) return SysError{err};
  std::vector<std::string> names;
  for (const auto& [name, value] : inodes_.at(f.ino).xattrs) names.push_back(name);
  return names;
}

SysResult<std::string> FakeFileSystem::get_xattr(int fd, const std::string& name) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  // The attribute name is passed as extra, so a fault can target either the file or one attribute.
  if (int err = enter(Op::kGetXattr, f.path, false, name)) return SysError{err};
  const auto& attrs = inodes_.at(f.ino).xattrs;
  auto it = attrs.find(name);
  if (it == attrs.end()) return SysError{ENODATA};
  return it->second;
}

SysResult<void> FakeFileSystem::set_xattr(int fd, const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kSetXattr, f.path, true, name)) return SysError{err};
  Inode& node = inodes_.at(f.ino);
  // As on Linux: security.* and trusted.* need privileges (an LSM refuses).
  if (euid != 0 && (name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0))
    return SysError{EPERM};
  if (euid != 0 && node.uid != euid) return SysError{EPERM};
  node.xattrs[name] = value;
  return fs::sys_ok();
}

SysResult<void> FakeFileSystem::try_lock_exclusive(int fd) {
  std::lock_guard lock(mu_);
  auto& f = fds_.at(fd);
  if (int err = enter(Op::kLock, f.path, false)) return SysError{err};
  Inode& node = inodes_.at(f.ino);
  // Locks belong to descriptors, so a second open of the same file is refused too, while locking
  // again through the holder succeeds. close() or kill_process() releases the lock.
  if (node.locked_elsewhere || (node.lock_fd >= 0 && node.lock_fd != fd)) return SysError{EWOULDBLOCK};
  node.lock_fd = fd;
  return fs::sys_ok();
}

// --- Paths -------------------------------------------------------------------------

SysResult<fs::Stat> FakeFileSystem::stat(const std::string& path, bool follow) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kStat, path, false)) return SysError{err};
  Lookup l = resolve(path, follow);
  if (l.err != 0) return SysError{l.err};
  return stat_of(l.ino);
}

SysResult<std::string> FakeFileSystem::canonicalize(const std::string& path) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kCanonicalize, path, false)) return SysError{err};
  Lookup l = resolve(path, true);
  if (l.err != 0) return SysError{l.err};
  return l.canonical;
}

// Shared by both rename calls, which hold the lock and have passed enter(). Neither final name is
// followed, so a link is moved or replaced itself. The checks come before the first change, so an
// error leaves both folders as they were.
SysResult<void> FakeFileSystem::do_rename(const std::string& from, const std::string& to,
                                          bool noreplace) {
  Lookup src = resolve(from, false);
  if (src.err != 0) return SysError{src.err};
  if (src.parent < 0) return SysError{EBUSY};
  Lookup dst = resolve(to, false);
  if (dst.err != 0 && dst.err != ENOENT) return SysError{dst.err};
  // No parent means either a missing folder on the way, reported as ENOENT, or the root itself,
  // reported as EBUSY.
  if (dst.parent < 0) return SysError{dst.err ? dst.err : EBUSY};
  if (!may_write(inodes_.at(src.parent)) || !may_write(inodes_.at(dst.parent))) return SysError{EACCES};
  const Inode& moving = inodes_.at(src.ino);
  // Moving "/a" to "/a/b/c" would cut the subtree off from the root.
  if (moving.kind == Kind::kDir && is_inside(dst.parent, src.ino)) return SysError{EINVAL};
  if (dst.ino >= 0) {
    if (noreplace) return SysError{EEXIST};
    // Two hard links to one file: POSIX has rename succeed and keep both names.
    if (dst.ino == src.ino) return fs::sys_ok();
    const Inode& there = inodes_.at(dst.ino);
    if (moving.kind == Kind::kDir && there.kind != Kind::kDir) return SysError{ENOTDIR};
    if (moving.kind != Kind::kDir && there.kind == Kind::kDir) return SysError{EISDIR};
    if (there.kind == Kind::kDir && !there.entries.empty()) return SysError{ENOTEMPTY};
  }
  inodes_.at(src.parent).entries.erase(src.name);
  // A replaced file loses this name, but its inode remains, so open descriptors can still read it.
  // Both changes are live only: if the folders differ and just the target folder is synced, a
  // crash leaves the file under both names.
  inodes_.at(dst.parent).entries[dst.name] = src.ino;
  touch(inodes_.at(src.parent));
  touch(inodes_.at(dst.parent));
  return fs::sys_ok();
}

SysResult<void> FakeFileSystem::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kRename, from + " -> " + to, true)) return SysError{err};
  return do_rename(from, to, false);
}

SysResult<void> FakeFileSystem::rename_noreplace(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kRenameNoReplace, from + " -> " + to, true)) return SysError{err};
  // Linux gives EINVAL where a file system lacks this kind of rename, so a test can drive the
  // caller's fallback. The call is still logged and counted as a mutation.
  if (noreplace_unsupported_) return SysError{EINVAL};
  return do_rename(from, to, true);
}

SysResult<void> FakeFileSystem::link(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kLink, from + " -> " + to, true)) return SysError{err};
  // A final link is not followed, so the new name refers to the link itself.
  Lookup src = resolve(from, false);
  if (src.err != 0) return SysError{src.err};
  if (inodes_.at(src.ino).kind == Kind::kDir) return SysError{EPERM};
  Lookup dst = resolve(to, false);
  if (dst.ino >= 0) return SysError{EEXIST};
  if (dst.err != ENOENT || dst.parent < 0) return SysError{dst.err};
  if (!may_write(inodes_.at(dst.parent))) return SysError{EACCES};
  inodes_.at(dst.parent).entries[dst.name] = src.ino;
  return fs::sys_ok();
}

SysResult<void> FakeFileSystem::unlink(const std::string& path) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kUnlink, path, true)) return SysError{err};
  Lookup l = resolve(path, false);
  if (l.err != 0) return SysError{l.err};
  // Also covers the root, which has no parent, so the parent lookup below is not reached for it.
  if (inodes_.at(l.ino).kind == Kind::kDir) return SysError{EISDIR};
  if (!may_write(inodes_.at(l.parent))) return SysError{EACCES};
  // Removes the name only; other hard links and open descriptors keep the inode in use.
  inodes_.at(l.parent).entries.erase(l.name);
  return fs::sys_ok();
}

SysResult<void> FakeFileSystem::mkdir(const std::string& path, uint32_t mode) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kMkdir, path, true)) return SysError{err};
  Lookup l = resolve(path, false);
  // A dangling link at this name also gives EEXIST, since the final link is not followed.
  if (l.ino >= 0) return SysError{EEXIST};
  if (l.err != ENOENT || l.parent < 0) return SysError{l.err};
  if (!may_write(inodes_.at(l.parent))) return SysError{EACCES};
  int ino = make_inode(Kind::kDir, mode & ~umask);
  inodes_.at(l.parent).entries[l.name] = ino;
  return fs::sys_ok();
}

// A snapshot of the entries at open time, as a real listing of a folder
// that changes meanwhile may or may not show the change.
class FakeFileSystem::FakeDirectoryStream : public fs::DirectoryStream {
 public:
  // Keeps a reference to the file system, which must outlive the stream.
  FakeDirectoryStream(FakeFileSystem& owner, std::string path, int dir,
                      std::vector<std::pair<std::string, int>> entries)
      : owner_(owner), path_(std::move(path)), dir_(dir), entries_(std::move(entries)) {}

  SysResult<std::optional<fs::DirectoryEntry>> next() override {
    std::lock_guard lock(owner_.mu_);
    // The end is reported before enter(), so it is neither logged nor open to an injected fault.
    if (at_ >= entries_.size()) return std::optional<fs::DirectoryEntry>{};
    // The position moves on before a fault can strike, so after an error the next call continues
    // with the following entry.
    const auto& [name, ino] = entries_[at_++];
    if (int err = owner_.enter(Op::kReadDir, fs::join_path(path_, name), false)) return SysError{err};
    fs::DirectoryEntry entry{name, std::nullopt};
    // With entry_types_unknown the type stays empty, as some real file systems leave it, and the
    // caller has to ask stat_entry().
    if (!owner_.entry_types_unknown) entry.type = owner_.stat_of(ino).type;
    return std::optional<fs::DirectoryEntry>(std::move(entry));
  }

  SysResult<fs::Stat> stat_entry(const std::string& name) override {
    std::lock_guard lock(owner_.mu_);
    if (int err = owner_.enter(Op::kStatEntry, fs::join_path(path_, name), false)) return SysError{err};
    // Uses the folder's entries of this moment, not the snapshot, so a name removed since the
    // listing was opened gives ENOENT. Links are reported as links.
    const auto& now = owner_.inodes_.at(dir_).entries;
    auto it = now.find(name);
    if (it == now.end()) return SysError{ENOENT};
    return owner_.stat_of(it->second);
  }

 private:
  FakeFileSystem& owner_;
  std::string path_;
  int dir_;
  std::vector<std::pair<std::string, int>> entries_;
  size_t at_ = 0;
};

// Both callers hold the lock already. Reading the names needs read permission on the folder.
SysResult<std::unique_ptr<fs::DirectoryStream>> FakeFileSystem::open_listing(const std::string& path,
                                                                              bool follow_last) {
  if (int err = enter(Op::kOpenDir, path, false)) return SysError{err};
  Lookup l = resolve(path, follow_last);
  if (l.err != 0) return SysError{l.err};
  const Inode& dir = inodes_.at(l.ino);
  // Reached only when the last link was not followed, as from open_directory_at().
  if (dir.kind == Kind::kLink) return SysError{ELOOP};
  if (dir.kind != Kind::kDir) return SysError{ENOTDIR};
  if (!may_read(dir)) return SysError{EACCES};
  std::vector<std::pair<std::string, int>> entries(dir.entries.begin(), dir.entries.end());
  return std::unique_ptr<fs::DirectoryStream>(
      std::make_unique<FakeDirectoryStream>(*this, path, l.ino, std::move(entries)));
}

SysResult<std::unique_ptr<fs::DirectoryStream>> FakeFileSystem::open_directory(const std::string& path) {
  std::lock_guard lock(mu_);
  return open_listing(path, true);
}

SysResult<std::unique_ptr<fs::DirectoryStream>> FakeFileSystem::open_directory_at(int dir_fd,
                                                                                  const std::string& name) {
  std::lock_guard lock(mu_);
  // Combines name with the path recorded when dir_fd was opened, and refuses a link in the last
  // position.
  return open_listing(fs::join_path(fds_.at(dir_fd).path, name), false);
}

Result<void> FakeFileSystem::trash(const std::string& path) {
  std::lock_guard lock(mu_);
  if (int err = enter(Op::kTrash, path, true))
    return Error::io("Unable to trash file: error " + std::to_string(err), path);
  Lookup l = resolve(path, false);
  if (l.err != 0) return Error::not_found("No such file or directory", path);
  // Erasing one entry takes a whole folder out of reach with everything in it. A final link is
  // trashed itself, not its target.
  inodes_.at(l.parent).entries.erase(l.name);
  trashed.push_back(path);
  return Ok();
}

// Records the pause without waiting, so retry loops run at full speed and a test can check the
// delays.
void FakeFileSystem::pause_ms(int ms) {
  std::lock_guard lock(mu_);
  pauses.push_back(ms);
}

}  // namespace app_lib::testing
