/*
 * Keeps an in-memory disk as a map from full path to node, next to three task queues and a set of
 * environment variables. Folders are nodes too, so parent and child relations are worked out from
 * the path strings alone. File calls answer with errno-style errors, while scheduled tasks just
 * wait in their queue until a test drains it on its own thread. One plain mutex guards the nodes
 * and the queues, and it is released before a task runs.
 */
#include "testing/fake_env.h"

#include <cerrno>

namespace app_lib::testing {

// Gives "/a" for "/a/b" and "/" for "/a". A path with no slash also yields "/", which is what
// makes the upward walk in add_dir() end.
std::string FakeEnv::parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

void FakeEnv::add_dir(const std::string& path) {
  std::lock_guard lock(mu_);
  for (std::string p = path; p != "/"; p = parent_of(p)) nodes_[p].dir = true;
}

// A zero mtime_ns means "now" on the fake wall clock, so a file cannot be given a time of exactly
// 0 here.
void FakeEnv::add_file(const std::string& path, const std::string& contents, int64_t mtime_ns) {
  // Must come before the lock below: add_dir() takes mu_ itself, and std::mutex cannot be locked
  // twice by one thread.
  add_dir(parent_of(path));
  std::lock_guard lock(mu_);
  nodes_[path] = Node{false, contents, mtime_ns ? mtime_ns : wall_ns_.load()};
}

bool FakeEnv::has(const std::string& path) const {
  std::lock_guard lock(mu_);
  return nodes_.count(path) == 1;
}

Result<std::string> FakeEnv::read_file(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return Error::from_errno(ENOENT, path);
  if (it->second.dir) return Error::from_errno(EISDIR, path);
  return it->second.data;
}

Result<void> FakeEnv::write_file(const std::string& path, const std::string& data) {
  std::lock_guard lock(mu_);
  auto parent = nodes_.find(parent_of(path));
  // Checked before nodes_[path] below, which inserts a node when there is none; a failed write
  // must not leave an empty file behind.
  if (parent == nodes_.end() || !parent->second.dir) return Error::from_errno(ENOENT, path);
  auto& node = nodes_[path];
  if (node.dir) return Error::from_errno(EISDIR, path);
  node.data = data;
  node.mtime_ns = wall_ns_;
  return Ok();
}

Result<void> FakeEnv::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(from);
  if (it == nodes_.end()) return Error::from_errno(ENOENT, from);
  if (nodes_.find(parent_of(to)) == nodes_.end()) return Error::from_errno(ENOENT, to);
  // Moved nodes are collected apart and inserted after the loop, so the scan cannot meet them
  // again under their new names.
  std::map<std::string, Node> moved;
  for (auto n = nodes_.begin(); n != nodes_.end();) {
    // The added slash keeps siblings out: renaming "/notes" takes "/notes/a.md" along but not
    // "/notes2".
    if (n->first == from || n->first.rfind(from + "/", 0) == 0) {
      moved[to + n->first.substr(from.size())] = n->second;
      n = nodes_.erase(n);
    } else {
      ++n;
    }
  }
  for (auto& [p, n] : moved) nodes_[p] = n;
  return Ok();
}

// There is no separate durable copy here, so this just checks that the path exists.
Result<void> FakeEnv::fsync(const std::string& path) {
  std::lock_guard lock(mu_);
  if (nodes_.count(path) == 0) return Error::from_errno(ENOENT, path);
  return Ok();
}

// The follow flag is ignored because nodes are either files or folders, never links.
Result<FileStat> FakeEnv::stat(const std::string& path, bool) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return Error::from_errno(ENOENT, path);
  FileStat st;
  st.type = it->second.dir ? FileStat::Type::kDirectory : FileStat::Type::kRegular;
  st.size = it->second.data.size();
  st.mtime_ns = it->second.mtime_ns;
  return st;
}

Result<std::vector<DirEntry>> FakeEnv::list_dir(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return Error::from_errno(ENOENT, path);
  if (!it->second.dir) return Error::from_errno(ENOTDIR, path);
  std::vector<DirEntry> out;
  std::string prefix = path == "/" ? "/" : path + "/";
  for (const auto& [p, n] : nodes_) {
    if (p.size() <= prefix.size() || p.rfind(prefix, 0) != 0) continue;
    // A further slash means a deeper descendant. For "/a" the prefix is "/a/", so "/a/b" is listed
    // and "/a/b/c" is skipped.
    if (p.find('/', prefix.size()) != std::string::npos) continue;
    out.push_back({p.substr(prefix.size()), n.dir ? FileStat::Type::kDirectory : FileStat::Type::kRegular});
  }
  return out;
}

// Creates one level and, unlike add_dir(), fails when the parent is missing.
Result<void> FakeEnv::make_dir(const std::string& path) {
  std::lock_guard lock(mu_);
  if (nodes_.count(path)) return Error::from_errno(EEXIST, path);
  if (nodes_.count(parent_of(path)) == 0) return Error::from_errno(ENOENT, path);
  nodes_[path].dir = true;
  return Ok();
}

Result<void> FakeEnv::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return Error::from_errno(ENOENT, path);
  for (const auto& [p, n] : nodes_)
    if (p.rfind(path + "/", 0) == 0) return Error::from_errno(ENOTEMPTY, path);
  nodes_.erase(it);
  return Ok();
}

// Takes a folder with its whole subtree, where remove() would refuse with ENOTEMPTY.
Result<void> FakeEnv::trash(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    if (nodes_.count(path) == 0) return Error::not_found("not found", path);
    for (auto n = nodes_.begin(); n != nodes_.end();) {
      if (n->first == path || n->first.rfind(path + "/", 0) == 0) n = nodes_.erase(n);
      else ++n;
    }
  }
  trashed.push_back(path);
  return Ok();
}

void FakeEnv::schedule_async(Task task) {
  std::lock_guard lock(mu_);
  async_.push_back(std::move(task));
}
void FakeEnv::schedule_blocking(Task task) {
  std::lock_guard lock(mu_);
  blocking_.push_back(std::move(task));
}
void FakeEnv::post_to_main(Task task) {
  std::lock_guard lock(mu_);
  main_.push_back(std::move(task));
}

// Runs tasks oldest first until the queue is empty, including those that are added to it
// meanwhile.
size_t FakeEnv::drain(std::deque<Task>& queue) {
  size_t ran = 0;
  for (;;) {
    Task t;
    {
      std::lock_guard lock(mu_);
      if (queue.empty()) return ran;
      t = std::move(queue.front());
      queue.pop_front();
    }
    // Called without the lock, since a task may schedule more work and would otherwise deadlock on
    // mu_.
    t();
    ++ran;
  }
}

size_t FakeEnv::run_async() { return drain(async_); }
size_t FakeEnv::run_blocking() { return drain(blocking_); }
size_t FakeEnv::run_main() { return drain(main_); }

// Lets a test finish blocking work out of order. Later tasks move down one index after each run.
bool FakeEnv::run_blocking_at(size_t index) {
  Task t;
  {
    std::lock_guard lock(mu_);
    if (index >= blocking_.size()) return false;
    t = std::move(blocking_[index]);
    blocking_.erase(blocking_.begin() + static_cast<long>(index));
  }
  t();
  return true;
}

size_t FakeEnv::pending_blocking() const {
  std::lock_guard lock(mu_);
  return blocking_.size();
}

void FakeEnv::run_all() {
  // Adding the counts, rather than joining them with ||, drains all three queues in each pass. C++
  // leaves the order of the three calls open, so tests must not depend on it. A task that always
  // reschedules itself would keep this looping.
  while (run_async() + run_blocking() + run_main() > 0) {
  }
}

// Sees just what set_env() stored, not the real process environment.
std::optional<std::string> FakeEnv::get_env(const std::string& name) {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace app_lib::testing
