/*
 * Drives the inotify source through the watcher registry on a real temporary directory. Changes
 * come from a separate process, and the callback collects batches under a mutex while the test
 * waits for an expected path. That something is not reported is shown by waiting for a later
 * change first.
 */
#include "shell/watch_inotify_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/posix_env.h"
#include "watcher/watcher_registry.h"

namespace app_lib::shell {
namespace {

using watcher::FsChange;

class InotifyWatchTest : public ::testing::Test {
 protected:
  std::string root;
  // The lambda runs each task at once on the thread that hands it over, so no main loop is needed.
  PosixEnv env{{[](Task t) { t(); }, nullptr}, 1, 1};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FsChange> out;
  // Declared last and so destroyed first, while the mutex, condition variable and list used by the
  // callback still exist.
  watcher::WatcherRegistry registry{inotify_watch_factory()};

  void SetUp() override {
    char tmpl[] = "/tmp/pl-watch-XXXXXX";
    // Reported paths are compared as exact strings, so links in the temporary path are resolved up
    // front.
    root = std::filesystem::canonical(mkdtemp(tmpl)).string();
  }
  void TearDown() override {
    registry.unwatch("f1");
    std::filesystem::remove_all(root);
  }
  void watch() {
    watch_filter::WatchFilterConfig f;
    f.tracked_extensions = {".md"};
    f.ignored_dirs = {"build"};
    auto r = registry.watch(
        env,
        [this](const FsChange& c) {
          std::lock_guard<std::mutex> l(mu);
          out.push_back(c);
          cv.notify_all();
        },
        "f1", root, f);
    ASSERT_TRUE(r.ok()) << r.error().detail();
  }
  // Writes through another process, as an outside editor would.
  static void write_elsewhere(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/cp", "cp", "/dev/null", path.c_str(), static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit leaves without running the test program's exit handlers,
      // and 127 fails the check below.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // Waits for a batch holding `path`; the page may get more than one.
  bool reported(const std::string& path) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate also looks at batches that came before the call, so a change reported early is
    // not missed.
    return cv.wait_for(l, std::chrono::seconds(3), [&] {
      for (const auto& c : out)
        for (const auto& p : c.paths)
          if (p == path) return true;
      return false;
    });
  }
  bool any_mentions(const std::string& needle) {
    std::lock_guard<std::mutex> l(mu);
    for (const auto& c : out)
      for (const auto* list : {&c.paths, &c.asset_paths, &c.directory_paths, &c.content_parent_paths})
        for (const auto& p : *list)
          if (p.find(needle) != std::string::npos) return true;
    return false;
  }
};

TEST_F(InotifyWatchTest, ReportsAFileWrittenByAnotherProgram) {
  watch();
  write_elsewhere(root + "/notes.md");
  EXPECT_TRUE(reported(root + "/notes.md"));
}

TEST_F(InotifyWatchTest, WatchesASubfolderCreatedAfterTheStart) {
  watch();
  ASSERT_EQ(mkdir((root + "/later").c_str(), 0755), 0);
  // The folder is reported before its own watch is added, so the file written next may be found
  // either by that watch or by the walk of the new folder.
  ASSERT_TRUE(reported(root + "/later"));
  write_elsewhere(root + "/later/deep.md");
  EXPECT_TRUE(reported(root + "/later/deep.md"));
}

TEST_F(InotifyWatchTest, SkipsStagingFilesAndIgnoredFolders) {
  ASSERT_EQ(mkdir((root + "/build").c_str(), 0755), 0);
  watch();
  write_elsewhere(root + "/.pellimarsyncd-tmp-pl-0123456789abcdef.pltmp");
  write_elsewhere(root + "/build/out.md");
  // Written last as a marker: inotify queues events in order, so once this one is reported, events
  // for the two earlier writes have been read as well.
  write_elsewhere(root + "/marker.md");
  ASSERT_TRUE(reported(root + "/marker.md"));
  EXPECT_FALSE(any_mentions(".pltmp"));
  EXPECT_FALSE(any_mentions("out.md"));
}

TEST_F(InotifyWatchTest, RootUnderAnIgnoredNameIsStillWatched) {
  // The ignored name lies above the watched root here, unlike in the previous test, where it lies
  // below.
  std::string nested = root + "/build/vault";
  std::filesystem::create_directories(nested);
  watch_filter::WatchFilterConfig f;
  f.tracked_extensions = {".md"};
  f.ignored_dirs = {"build"};
  // Registered directly because watch() uses `root`; the id is still f1, so TearDown removes this
  // watch too.
  ASSERT_TRUE(registry
                  .watch(
                      env,
                      [this](const FsChange& c) {
                        std::lock_guard<std::mutex> l(mu);
                        out.push_back(c);
                        cv.notify_all();
                      },
                      "f1", nested, f)
                  .ok());
  write_elsewhere(nested + "/n.md");
  EXPECT_TRUE(reported(nested + "/n.md"));
}

}  // namespace
}  // namespace app_lib::shell
