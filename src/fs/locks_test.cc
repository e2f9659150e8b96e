/*
 * Checks the folder lock and the staging cleanup on a fake file system that can hold a lock as
 * another process would and records pauses instead of needing a real clock. The recorded pauses
 * show how many retries took place, and the count of open descriptors shows that no handle is left
 * behind.
 */
#include "fs/locks.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fs/path_rules.h"
#include "testing/fake_file_system.h"

namespace app_lib::fs {
namespace {

using testing::FakeFileSystem;
using Op = FakeFileSystem::Op;

TEST(DirectoryLock, RetriesAfter10_20_40ThenReportsTheLockAsHeld) {
  FakeFileSystem fs;
  fs.add_file("/v/note.md", "x");
  fs.hold_lock_elsewhere("/v");
  auto held = lock_parent_directory(fs, "/v/note.md");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), EWOULDBLOCK);
  EXPECT_EQ(fs.pauses, (std::vector<int>{10, 20, 40}));
  // A failed attempt must close the folder it opened.
  EXPECT_EQ(fs.open_descriptors(), 0);

  fs.hold_lock_elsewhere("/v", false);
  fs.pauses.clear();
  auto ok = lock_parent_directory(fs, "/v/note.md");
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(fs.pauses.empty());
  // Held by this handle: a second attempt waits, and gets it once closed.
  EXPECT_EQ(lock_parent_directory(fs, "/v/other.md").error(), EWOULDBLOCK);
  // A flock belongs to the open handle, so closing it frees the folder even for the same process.
  ok->reset();
  EXPECT_TRUE(lock_parent_directory(fs, "/v/other.md").ok());
}

TEST(DirectoryLock, InterruptionsAreRetriedAndOtherFailuresEndAtOnce) {
  struct Case {
    int err;
    int times;
    int expected;  // 0: locked
    std::vector<int> pauses;
  } cases[] = {
      {EINTR, 2, 0, {10, 20}},
      {EINTR, 4, EWOULDBLOCK, {10, 20, 40}},  // interrupted to the end counts as held
      {ENOLCK, 1, ENOLCK, {}},
  };
  // A new fake for each case keeps pauses and injected failures apart. Two interruptions leave the
  // third try to succeed; four use up all the tries.
  for (const auto& c : cases) {
    FakeFileSystem fs;
    fs.add_dir("/v");
    fs.fail(Op::kLock, c.err, "", c.times);
    auto r = lock_parent_directory(fs, "/v/a.md");
    EXPECT_EQ(r.ok() ? 0 : r.error(), c.expected) << c.err << " x" << c.times;
    EXPECT_EQ(fs.pauses, c.pauses) << c.err << " x" << c.times;
  }
  FakeFileSystem fs;
  // ENOENT comes from opening the folder, before a lock is tried.
  EXPECT_EQ(lock_parent_directory(fs, "/missing/a.md").error(), ENOENT);
}

TEST(RemoveStagingSibling, RemovesOnlyWhenTheDirectoryIsFree) {
  FakeFileSystem fs;
  fs.add_file("/v/note.md", "x");
  const std::string staging = staging_path("/v/note.md");
  fs.add_file(staging, "half");

  fs.hold_lock_elsewhere("/v");
  remove_staging_sibling(fs, "/v/note.md");
  EXPECT_TRUE(fs.exists(staging));  // another process may be saving

  fs.hold_lock_elsewhere("/v", false);
  remove_staging_sibling(fs, "/v/note.md");
  EXPECT_FALSE(fs.exists(staging));
  remove_staging_sibling(fs, "/v/note.md");  // nothing there: no failure
  // The parent folder itself is missing here, so the cleanup returns quietly when the open fails.
  remove_staging_sibling(fs, "/gone/note.md");
  EXPECT_EQ(fs.open_descriptors(), 0);
}

}  // namespace
}  // namespace app_lib::fs
