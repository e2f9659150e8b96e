// Times the set-up of a recursive folder watch over a generated tree and the
// latency from a file write to its "fs:change" batch.
//   watch_bench [--dirs N] [--rounds N]

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/posix_env.h"
#include "shell/watch_inotify_posix.h"
#include "watcher/watcher_registry.h"

using namespace app_lib;
using Clock = std::chrono::steady_clock;

// Options are read in pairs, so a last flag without its value is ignored.
int main(int argc, char** argv) {
  int dirs = 10000, rounds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dirs") dirs = std::atoi(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  char tmpl[] = "/tmp/pl-watch-bench-XXXXXX";
  std::string root = std::filesystem::canonical(mkdtemp(tmpl)).string();
  // 100 top-level folders of dirs/100 folders each.
  for (int i = 0; i < dirs; ++i) std::filesystem::create_directories(root + "/t" + std::to_string(i % 100) + "/d" + std::to_string(i));

  // Tasks posted to the main thread run at once on the posting thread, so the bench needs no main
  // loop.
  shell::PosixEnv env({[](Task t) { t(); }, nullptr}, 1, 1);
  watcher::WatcherRegistry registry(shell::inotify_watch_factory());
  std::mutex mu;
  std::condition_variable cv;
  int seen = 0;
  watch_filter::WatchFilterConfig filter;
  filter.tracked_extensions = {".md"};

  auto t0 = Clock::now();
  auto r = registry.watch(
      env,
      [&](const watcher::FsChange&) {
        std::lock_guard<std::mutex> l(mu);
        ++seen;
        cv.notify_all();
      },
      "bench", root, filter);
  double setup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!r.ok()) {
    std::fprintf(stderr, "watch failed: %s\n", r.error().detail().c_str());
    return 1;
  }
  std::vector<double> lat;
  for (int i = 0; i < rounds; ++i) {
    // The count is read before the write and the lock then released, because the watch callback
    // needs the same mutex to raise it.
    std::unique_lock<std::mutex> l(mu);
    int before = seen;
    l.unlock();
    auto w0 = Clock::now();
    // The temporary stream closes the file at the end of this statement. Round 3 writes
    // t3/d3/n.md, a folder that exists only if dirs is above 3, so rounds must not exceed dirs.
    std::ofstream(root + "/t" + std::to_string(i % 100) + "/d" + std::to_string(i) + "/n.md") << "x";
    l.lock();
    // Comparing with the earlier count catches a batch that arrived before this wait began; the 5
    // second limit keeps a lost one from hanging the run.
    cv.wait_for(l, std::chrono::seconds(5), [&] { return seen > before; });
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w0).count());
    l.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the window close
  }
  // The callback refers to mu, cv and seen, which are destroyed before registry, so the watch ends
  // here while they still exist.
  registry.unwatch("bench");
  std::sort(lat.begin(), lat.end());
  double median = lat[lat.size() / 2];
  std::printf("directories %d: set-up %.1f ms (aim < 1000), write-to-event median %.1f ms (aim <= 270)\n", dirs,
              setup_ms, median);
  std::filesystem::remove_all(root);
  return 0;
}
