/*
 * Tests batching in two layers. The BatchShared tests pass times in by hand and hold the mutex
 * themselves, so no thread or clock takes part. The registry tests run the real batch thread
 * against a fake clock and a fake OS watch, firing events through the callback that the registry
 * handed to the source factory. Emitted changes land in a vector, which the registry tests guard
 * with a mutex because the batch thread may write to it.
 */
#include "watcher/batch.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/fake_env.h"
#include "watcher/watcher_registry.h"

namespace app_lib::watcher {
namespace {

constexpr int64_t kMs = 1'000'000;

FsChange change(std::string kind, std::vector<std::string> paths) {
  return FsChange{"f1", std::move(kind), std::move(paths), {}, {}, {}};
}

// Keeps every emitted change in order. The callback captures this, so a Recorder is declared
// before the BatchShared that uses it.
struct Recorder {
  std::vector<FsChange> out;
  EmitFn fn() {
    return [this](const FsChange& c) { out.push_back(c); };
  }
};

TEST(BatchShared, ManyWritesOfOneFileGiveOneBatchAtTheDeadline) {
  Recorder rec;
  BatchShared b(rec.fn());
  std::lock_guard<std::mutex> lock(b.mu());
  EXPECT_TRUE(b.collect(change("modify", {"/r/notes.md"}), 0));
  // Repeats at 10 to 90 ms join the open batch: they return false and do not move the deadline set
  // at time 0.
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(b.collect(change("modify", {"/r/notes.md"}), i * 10 * kMs));
  EXPECT_EQ(b.flush_if_due(249 * kMs), std::optional<int64_t>(kMs));
  EXPECT_TRUE(rec.out.empty());
  // At exactly 250 ms nothing is left, which counts as due. The batch goes out and the result is
  // empty.
  EXPECT_FALSE(b.flush_if_due(250 * kMs));
  ASSERT_EQ(rec.out.size(), 1u);
  EXPECT_EQ(rec.out[0].kind, "modify");
  EXPECT_EQ(rec.out[0].paths, std::vector<std::string>{"/r/notes.md"});
}

TEST(BatchShared, MixedKindsBecomeOther) {
  Recorder rec;
  BatchShared b(rec.fn());
  std::lock_guard<std::mutex> lock(b.mu());
  b.collect(change("create", {"/r/b.md"}), 0);
  // The second kind differs from the pending one, so the whole batch turns into "other", including
  // the path that came in as "create".
  b.collect(change("modify", {"/r/a.md"}), kMs);
  b.flush();
  ASSERT_EQ(rec.out.size(), 1u);
  EXPECT_EQ(rec.out[0].kind, "other");
  EXPECT_EQ(rec.out[0].paths, (std::vector<std::string>{"/r/a.md", "/r/b.md"}));  // byte order
}

TEST(BatchShared, SizeLimitSplitsABurstAndKeepsEveryPathOnce) {
  Recorder rec;
  BatchShared b(rec.fn());
  std::lock_guard<std::mutex> lock(b.mu());
  // Path number 1024 (i = 1023) fills the first batch and flushes it at once. The next one, at
  // 1,024,000 ns, opens the second batch.
  for (int i = 0; i < 1500; ++i) b.collect(change("create", {"/r/n" + std::to_string(i) + ".md"}), i * 1000);
  ASSERT_EQ(rec.out.size(), 1u);
  EXPECT_EQ(rec.out[0].size(), kBatchLimit);
  // This is the second batch's exact deadline: its opening time plus the window. It holds the
  // remaining 476 paths.
  b.flush_if_due(1024 * 1000 + kBatchWindowNs);
  ASSERT_EQ(rec.out.size(), 2u);
  std::set<std::string> all;
  for (const auto& c : rec.out) all.insert(c.paths.begin(), c.paths.end());
  EXPECT_EQ(all.size(), 1500u);
  EXPECT_EQ(rec.out[0].size() + rec.out[1].size(), 1500u);
}

TEST(BatchShared, RulesAndRescanFlushThePendingBatchFirst) {
  for (const char* kind : {"rules", "rescan"}) {
    SCOPED_TRACE(kind);
    Recorder rec;
    BatchShared b(rec.fn());
    std::lock_guard<std::mutex> lock(b.mu());
    b.collect(change("modify", {"/r/a.md"}), 0);
    // The change has no paths and is still emitted, because these kinds bypass the pending batch.
    b.collect(change(kind, {}), kMs);
    ASSERT_EQ(rec.out.size(), 2u);
    EXPECT_EQ(rec.out[0].kind, "modify");
    EXPECT_EQ(rec.out[1].kind, kind);
    // Nothing is pending after a rules or rescan change, so a later deadline check emits nothing
    // more.
    EXPECT_FALSE(b.flush_if_due(kBatchWindowNs * 2));
    EXPECT_EQ(rec.out.size(), 2u);
  }
}

// A scripted OS watch: the test fires events through the callback.
struct FakeSources {
  std::mutex mu;
  std::map<int, WatchCallback> live;  // by start order; the newest watch is the last
  int started = 0;
  WatchDirFilter last_dir_filter;
  WatchSourceFactory factory() {
    return [this](const std::string& root, WatchCallback cb, WatchDirFilter dirs) -> Result<std::unique_ptr<WatchSource>> {
      struct Source : WatchSource {
        FakeSources* owner;
        int id;
        // Removing the callback here keeps the live map equal to the watches that still exist,
        // which lets a test check that a watch was really released.
        ~Source() override {
          std::lock_guard<std::mutex> l(owner->mu);
          owner->live.erase(id);
        }
      };
      auto s = std::make_unique<Source>();
      s->owner = this;
      (void)root;
      std::lock_guard<std::mutex> l(mu);
      s->id = ++started;
      last_dir_filter = std::move(dirs);
      live[s->id] = std::move(cb);
      return std::unique_ptr<WatchSource>(std::move(s));
    };
  }
  // Copies the newest callback under the mutex and calls it after unlocking. A source's destructor
  // takes the same mutex, so holding it during the call could deadlock.
  void fire(WatchEvent e) {
    WatchCallback cb;
    {
      std::lock_guard<std::mutex> l(mu);
      // A fatal assertion leaves only this function; the calling test goes on.
      ASSERT_FALSE(live.empty());
      cb = live.rbegin()->second;
    }
    cb(e);
  }
};

class WatcherRegistryTest : public ::testing::Test {
 protected:
  testing::FakeEnv env;
  FakeSources sources;
  std::mutex out_mu;
  std::vector<FsChange> out;
  // Declared last and so destroyed first, while the environment, the sources and the output vector
  // that its threads and watches use are still alive.
  std::unique_ptr<WatcherRegistry> registry;
  void SetUp() override {
    env.files.add_dir("/r");
    env.files.add_file("/r/file.md", "x");
    registry = std::make_unique<WatcherRegistry>(sources.factory());
  }
  // Locks because a batch can be emitted from the batch thread as well as from the test's own
  // thread.
  EmitFn emit() {
    return [this](const FsChange& c) {
      std::lock_guard<std::mutex> l(out_mu);
      out.push_back(c);
    };
  }
  watch_filter::WatchFilterConfig filter() {
    watch_filter::WatchFilterConfig f;
    f.tracked_extensions = {".md"};
    return f;
  }
  size_t emitted() {
    std::lock_guard<std::mutex> l(out_mu);
    return out.size();
  }
};

TEST_F(WatcherRegistryTest, RefusesBadTargetsAndEmptyDirs) {
  struct {
    const char* path;
    std::vector<std::string> empty;
    const char* error;
  } cases[] = {
      {"/r/file.md", {}, "watch target is not a directory"},
      {"/missing", {}, "watch target is not a directory"},
      {"/r/../r", {}, "path rejected: '..' components are not allowed"},
      {"/r", {"/tmp/x"}, "empty directory must be root relative"},
      {"/r", {"a/../b"}, "path rejected: '..' components are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = filter();
    f.empty_dirs = c.empty;
    auto r = registry->watch(env, emit(), "f1", c.path, f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().detail(), c.error);
  }
  // Each target was refused before the factory was asked for a source.
  EXPECT_EQ(sources.started, 0);
}

TEST_F(WatcherRegistryTest, RewatchFlushesTheOldBatchAndUnwatchDropsIt) {
  ASSERT_TRUE(registry->watch(env, emit(), "f1", "/r", filter()).ok());
  sources.fire({EventKind::kModify, EventSubKind::kOther, {"/r/a.md"}, false});
  // The fake clock has not moved, so the batch is still waiting for its deadline.
  EXPECT_EQ(emitted(), 0u);
  ASSERT_TRUE(registry->watch(env, emit(), "f1", "/r", filter()).ok());
  // Watching the same folder id again emits the old batch before the call returns, so no waiting
  // is needed here.
  ASSERT_EQ(emitted(), 1u);
  EXPECT_EQ(out[0].paths, std::vector<std::string>{"/r/a.md"});

  sources.fire({EventKind::kModify, EventSubKind::kOther, {"/r/b.md"}, false});
  registry->unwatch("f1");
  EXPECT_FALSE(registry->watching("f1"));
  EXPECT_TRUE(sources.live.empty());
  env.advance(kBatchWindowNs * 2);
  EXPECT_EQ(emitted(), 1u);
  registry->unwatch("unknown");
  // An unknown folder id succeeds without a look at the list: watch() refuses an absolute entry
  // such as "/tmp/x", but here "/abs" passes.
  EXPECT_TRUE(registry->update_empty_dirs("unknown", {"/abs"}).ok());
}

TEST_F(WatcherRegistryTest, BatchThreadFlushesAtTheDeadlineOfTheManualClock) {
  ASSERT_TRUE(registry->watch(env, emit(), "f1", "/r", filter()).ok());
  sources.fire({EventKind::kModify, EventSubKind::kOther, {"/r/a.md"}, false});
  // Moves only the fake clock. The thread still sleeps in real time, so the loop below polls for
  // up to 200 waits of 5 ms.
  env.advance(kBatchWindowNs);
  // The thread re-reads the clock within 50 ms of real time.
  for (int i = 0; i < 200 && emitted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(emitted(), 1u);
}

TEST_F(WatcherRegistryTest, IgnoredFoldersGetNoOsWatchButARootBelowOneDoes) {
  env.files.add_dir("/build");
  env.files.add_dir("/build/vault");
  auto f = filter();
  f.ignored_dirs = {"build", "node_modules"};
  f.excluded_paths = {"private"};
  // The root lies below a folder named "build", which is also an ignored name. The watch must
  // still start, and the name must count only inside the root.
  ASSERT_TRUE(registry->watch(env, emit(), "f1", "/build/vault", f).ok());
  ASSERT_TRUE(sources.last_dir_filter);
  struct {
    const char* dir;
    bool watched;
  } cases[] = {{"/build/vault/notes", true},
               {"/build/vault/notes/deep", true},
               {"/build/vault/node_modules", false},
               {"/build/vault/a/build", false},
               {"/build/vault/private", false}};
  // The filter takes absolute paths. An ignored name matches at any depth, as in "a/build", while
  // "private" is excluded by its path below the root.
  for (const auto& c : cases) EXPECT_EQ(sources.last_dir_filter(c.dir), c.watched) << c.dir;
}

TEST_F(WatcherRegistryTest, WatchWithoutSourceFactoryFails) {
  // A registry built without a factory has no way to open an OS watch, so watch() reports an
  // error.
  WatcherRegistry bare;
  auto r = bare.watch(env, emit(), "f1", "/r", filter());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "folder watching is not available");
}

}  // namespace
}  // namespace app_lib::watcher
