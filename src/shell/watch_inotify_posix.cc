/*
 * Turns inotify events for a directory tree into watch events passed to a callback. Since inotify
 * covers single directories, a walk adds one watch for each accepted folder and records its path
 * under the watch descriptor; a reader thread then looks up that path for each event and walks
 * folders that appear later. Setup fills the path map before the thread starts, and from then on
 * only the thread uses it, without a lock. Destruction wakes the thread through an eventfd and
 * joins it before closing the descriptors.
 */
#include "shell/watch_inotify_posix.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace app_lib::shell {

namespace {

using watcher::EventKind;
using watcher::EventSubKind;
using watcher::WatchEvent;

// IN_DONT_FOLLOW keeps a symbolic link from leading the watch out of the tree or round in a
// circle; IN_EXCL_UNLINK silences files that are deleted but still open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

class InotifyWatch : public watcher::WatchSource {
 public:
  InotifyWatch(std::string root, int fd, int wake, watcher::WatchCallback cb, watcher::WatchDirFilter watch_dir)
      : root_(std::move(root)), fd_(fd), wake_(wake), cb_(std::move(cb)), watch_dir_(std::move(watch_dir)) {}

  // No callback runs once this returns, as the join comes before the closes. It must not run on
  // the reader thread, which cannot join itself.
  ~InotifyWatch() override {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    close(fd_);
    close(wake_);
  }

  // Adds watches for `dir` and every directory below it; returns the first
  // errno of the walk (0 when all were added). New entries found by the walk
  // of a directory created after the start are reported as creations, as
  // they may have appeared before its watch existed.
  int add_tree(const std::string& dir, bool report) {
    // The root is exempt from the filter. A refused folder is no error, and nothing below it is
    // visited.
    if (dir != root_ && watch_dir_ && !watch_dir_(dir)) return 0;
    // The watch comes before the listing: an entry made in between may be reported twice, but the
    // other order could miss it.
    int wd = inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) return errno;
    // inotify returns the same descriptor for a directory it already watches, so after a rename
    // this replaces the old path.
    paths_[wd] = dir;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    // A failure in one subfolder does not stop the walk of its siblings.
    int first_error = 0;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string child = dir + "/" + e->d_name;
      bool is_dir = e->d_type == DT_DIR;
      if (report) emit({EventKind::kCreate, is_dir ? EventSubKind::kFolder : EventSubKind::kFile, {child}, false});
      if (is_dir) {
        int err = add_tree(child, report);
        if (err && !first_error) first_error = err;
      }
    }
    closedir(d);
    return first_error;
  }

  // Calls the callback on the current thread, which is the caller's when setup reports a reached
  // limit before start().
  void lost() { emit({EventKind::kOther, EventSubKind::kAny, {}, true}); }

  void start() {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "fs-watch-inotify");
  }

 private:
  void emit(WatchEvent e) { cb_(e); }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // `len` counts the name with its NUL padding. A name padded to 16 bytes after the 16-byte
        // header moves the pointer by 32, to the next event.
        p += sizeof(inotify_event) + ev->len;
        handle(*ev);
      }
    }
  }

  void handle(const inotify_event& ev) {
    // An overflow event carries no valid watch descriptor, so it must be handled before the
    // lookup.
    if (ev.mask & IN_Q_OVERFLOW) return lost();
    if (ev.mask & IN_IGNORED) {
      paths_.erase(ev.wd);
      return;
    }
    auto it = paths_.find(ev.wd);
    if (it == paths_.end()) return;
    if (ev.mask & IN_DELETE_SELF) return;  // the parent reports the removal
    std::string path = ev.len ? it->second + "/" + ev.name : it->second;
    const bool dir = ev.mask & IN_ISDIR;
    if (ev.mask & IN_CREATE) {
      emit({EventKind::kCreate, dir ? EventSubKind::kFolder : EventSubKind::kFile, {path}, false});
      // Only a reached watch limit asks for a rescan; other errors, such as a folder that has
      // already vanished, are dropped.
      if (dir && add_tree(path, true) == ENOSPC) lost();
    } else if (ev.mask & IN_MOVED_TO) {
      emit({EventKind::kModify, EventSubKind::kName, {path}, false});
      // A folder moved in, or within, keeps or gains watches under its new name.
      if (dir && add_tree(path, false) == ENOSPC) lost();
    } else if (ev.mask & IN_MOVED_FROM) {
      emit({EventKind::kModify, EventSubKind::kName, {path}, false});
    } else if (ev.mask & IN_DELETE) {
      emit({EventKind::kRemove, dir ? EventSubKind::kFolder : EventSubKind::kFile, {path}, false});
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      // An event without a name concerns the watched directory itself and is not passed on.
      if (ev.len) emit({EventKind::kModify, EventSubKind::kOther, {path}, false});
    }
  }

  std::string root_;
  int fd_;
  int wake_;
  watcher::WatchCallback cb_;
  watcher::WatchDirFilter watch_dir_;
  std::unordered_map<int, std::string> paths_;  // only the reader thread touches it after start
  std::thread thread_;
};

Error errno_error(int err) { return Error::from_errno(err, "inotify"); }

}  // namespace

Result<std::unique_ptr<watcher::WatchSource>> start_inotify_watch(const std::string& root,
                                                                  watcher::WatchCallback callback,
                                                                  watcher::WatchDirFilter watch_dir) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    close(fd);
    return errno_error(err);
  }
  auto watch = std::make_unique<InotifyWatch>(root, fd, wake, std::move(callback), std::move(watch_dir));
  // Added here first so that a failure at the root is returned to the caller; add_tree then gets
  // the same descriptor again. Returning early destroys `watch`, which closes both descriptors.
  int wd = inotify_add_watch(fd, root.c_str(), kMask);
  if (wd < 0) return errno_error(errno);
  // The root's own watch is what matters; a limit reached below it is
  // reported once the reader runs, so the page rescans.
  if (watch->add_tree(root, false) == ENOSPC) watch->lost();
  watch->start();
  return std::unique_ptr<watcher::WatchSource>(std::move(watch));
}

watcher::WatchSourceFactory inotify_watch_factory() {
  return [](const std::string& root, watcher::WatchCallback cb, watcher::WatchDirFilter watch_dir) {
    return start_inotify_watch(root, std::move(cb), std::move(watch_dir));
  };
}

}  // namespace app_lib::shell
