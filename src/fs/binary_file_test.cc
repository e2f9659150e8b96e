/*
 * Runs the image resolver, reader and writer against a fake file system and compares their exact
 * messages. The fixture lays out one tracked root with images, a text file, links and a folder
 * with an image's name, plus an image outside the root. Reads go through a helper that turns the
 * result into text, so a table can list path, roots, limit and message. Faults and changes during
 * a call come from the fake's failure and call hooks. When a test ends, the fixture checks that no
 * descriptor was left open.
 */
#include "fs/binary_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeEnv;
using testing::FakeFileSystem;
using Op = FakeFileSystem::Op;

// Each test gets a fresh tree, so files written or failures injected by one test do not reach the
// next.
class BinaryFileTest : public ::testing::Test {
 protected:
  BinaryFileTest() : fs(env.files) {
    fs.add_file("/v/root/img/a.png", "12345");
    fs.add_file("/v/root/img/b.jpg", "jpg");
    fs.add_file("/v/root/img/C.PNG", "upper");
    fs.add_file("/v/root/notes.txt", "text");
    fs.add_file("/v/outside/o.png", "outside");
    // The link's own path lies inside the root but its target does not, so only a check of the
    // canonical path can refuse it.
    fs.add_symlink("/v/root/img/escape.png", "/v/outside/o.png");
    // The link is named like an image while its target is a text file, which shows that the
    // canonical name must pass the image rule too.
    fs.add_symlink("/v/root/img/text.png", "/v/root/notes.txt");
    fs.add_symlink("/v/root/alias", "/v/root/img");
    fs.add_dir("/v/root/img/folder.png");
  }
  // Runs after each test, so an error path that returns without closing its file fails the test
  // that took it.
  ~BinaryFileTest() override { EXPECT_EQ(fs.open_descriptors(), 0); }

  // A successful read comes back as "<ok>", which matches no expected message, so an unexpected
  // success shows up as a plain mismatch.
  std::string read_error(const std::string& path, std::vector<std::string> roots, uint64_t max) {
    auto r = fs_read_binary_file_sync(env, path, roots, max);
    return r.ok() ? "<ok>" : r.error().detail();
  }

  // Must stay declared before fs, which is bound to its files member; members are initialised in
  // declaration order.
  FakeEnv env;
  FakeFileSystem& fs;
};

TEST_F(BinaryFileTest, ReadsImagesInsideTheRootsUpToTheLimit) {
  // The limit is inclusive: the file holds five bytes and a maximum of 5 accepts it, while 4 is
  // refused in the table below. The first root does not exist, yet the match under the second
  // still counts.
  EXPECT_EQ(fs_read_binary_file_sync(env, "/v/root/img/a.png", {"/v/other", "/v/root"}, 5).value(), "12345");
  // Resolution judges a `..` path by its canonical form.
  EXPECT_EQ(fs_read_binary_file_sync(env, "/v/root/img/../img/a.png", {"/v/root"}, 5).value(), "12345");
  // The two `..` parts climb from /v/root/img to /v, so the canonical path is /v/outside/o.png and
  // lies outside the root.
  EXPECT_EQ(read_error("/v/root/img/../../outside/o.png", {"/v/root"}, 9),
            "path escapes the allowed image directories");

  struct Case {
    const char* path;
    std::vector<std::string> roots;
    uint64_t max;
    const char* message;
  } cases[] = {
      {"/v/root/img/a.png", {"/v/root"}, 4, "image exceeds the maximum size: 4 bytes"},
      {"/v/root/img/a.png", {"/v/root"}, 0, "image exceeds the maximum size: maximum must be greater than zero"},
      {"/v/root/img/a.png", {}, 9, "no allowed directories configured for image resolution"},
      {"/v/root/notes.txt", {"/v/root"}, 9, "only image files may be resolved as assets"},
      {"/v/root/img/text.png", {"/v/root"}, 9, "only image files may be resolved as assets"},
      {"/v/root/img/escape.png", {"/v/root"}, 9, "path escapes the allowed image directories"},
      {"/v/root/img/none.png", {"/v/root"}, 9, "image not found: No such file or directory (os error 2)"},
      {"/v/root/img/folder.png", {"/v/root"}, 9, "only regular image files may be resolved as assets"},
      {"/v/root/img/a.png", {"/v/gone", "/v/outside"}, 9,
       "could not inspect an allowed image directory: No such file or directory (os error 2)"},
      {"//srv/share/a.png", {"/v/root"}, 9, "network and device image paths are not allowed"},
  };
  // The path and the limit are printed because several rows share one path and differ only in
  // limit or roots.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.path, c.roots, c.max), c.message) << c.path << " " << c.max;
}

TEST_F(BinaryFileTest, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
  bool grown = false;
  // The file has five bytes when it is resolved, which a limit of 6 allows. The hook adds three at
  // the open, making eight, so a check of the earlier size alone would miss it. The flag keeps the
  // append to a single time.
  fs.on_call = [&](Op op, const std::string&) {
    if (op == Op::kOpen && !grown) {
      grown = true;
      fs.append("/v/root/img/a.png", "678");
    }
  };
  EXPECT_EQ(read_error("/v/root/img/a.png", {"/v/root"}, 6), "image exceeds the maximum size: 6 bytes");
  // The hook holds a reference to a local of this test, while the fake lives on until the fixture
  // is destroyed.
  fs.on_call = nullptr;
}

TEST_F(BinaryFileTest, ResolutionWithTheCallersExtensions) {
  auto lookup = [&](const std::string& path, std::vector<std::string> roots, bool strict) {
    return resolve_allowed_image_with_extensions(fs, path, roots, {".png"}, strict);
  };
  auto upper = lookup("/v/root/img/C.PNG", {"/v/root"}, false);
  ASSERT_TRUE(upper.image) << upper.message;
  EXPECT_EQ(upper.image->path, "/v/root/img/C.PNG");
  EXPECT_EQ(upper.image->stat.size, 5u);
  // A .jpg passes the general image rule and is refused here only because the caller listed just
  // .png; the message is the same in both cases.
  EXPECT_EQ(lookup("/v/root/img/b.jpg", {"/v/root"}, false).message, "only image files may be resolved as assets");
  EXPECT_EQ(lookup("/v/root/img/../img/a.png", {"/v/root"}, false).message,
            "path rejected: '..' components are not allowed");

  // Strict: a root counts only when the caller's spelling matches the disk's.
  EXPECT_TRUE(lookup("/v/root/img/a.png", {"/v/root"}, true).image);
  EXPECT_TRUE(lookup("/v/root/alias/a.png", {"/v/root"}, false).image);
  // The canonical path relative to the root is img/a.png but the caller wrote alias/a.png, so
  // strict mode does not count the root.
  EXPECT_EQ(lookup("/v/root/alias/a.png", {"/v/root"}, true).message,
            "path escapes the allowed image directories");
  // With the alias itself as root, both relative spellings are a.png, so the same image is
  // accepted.
  EXPECT_TRUE(lookup("/v/root/alias/a.png", {"/v/root/alias"}, true).image);

  // Absence is not an inspection failure; an unreadable root is.
  auto missing = lookup("/v/root/img/none.png", {"/v/root"}, false);
  EXPECT_FALSE(missing.inspect_failure);
  fs.fail(Op::kCanonicalize, EACCES, "/v/root/img/a.png");
  auto denied = lookup("/v/root/img/a.png", {"/v/root"}, false);
  // The text begins like that of an absent file, so callers have to use the flag, not the message,
  // to tell the two apart.
  EXPECT_EQ(denied.message, "image not found: Permission denied (os error 13)");
  EXPECT_TRUE(denied.inspect_failure);
  auto bad_root = lookup("/v/root/img/a.png", {"/v/gone"}, false);
  EXPECT_TRUE(bad_root.inspect_failure);
  EXPECT_FALSE(lookup("/v/root/notes.txt", {"/v/root"}, false).inspect_failure);
}

TEST_F(BinaryFileTest, WritesNewImagesWhole) {
  // The folder is made first because the writer creates no parents, as the row with the missing
  // folder shows.
  fs.add_dir("/v/root/note.assets");
  ASSERT_TRUE(fs_write_binary_file_sync(env, "/v/root/note.assets/img-1.png", "\x89PNG", "/v/root").ok());
  EXPECT_EQ(fs.contents("/v/root/note.assets/img-1.png"), "\x89PNG");

  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"/v/root/note.assets/img-1.png", "file already exists"},
      {"/v/root/note.assets/x.txt", "only image files may be written here"},
      {"/v/outside/x.png", "path escapes the tracked folder"},
      {"/v/root/../x.png", "path rejected: '..' components are not allowed"},
      {"/v/root/missing/x.png", "No such file or directory (os error 2)"},
      {"//srv/share/x.png", "network and device image paths are not allowed"},
  };
  for (const auto& c : cases) {
    auto r = fs_write_binary_file_sync(env, c.path, "data", "/v/root");
    EXPECT_EQ(r.ok() ? "<ok>" : r.error().detail(), c.message) << c.path;
  }
  // The row that hit the existing name carried other bytes, so this shows that the refusal came
  // without overwriting the image.
  EXPECT_EQ(fs.contents("/v/root/note.assets/img-1.png"), "\x89PNG");

  // A failed flush leaves neither the image nor its staging file.
  fs.fail(Op::kSync, EIO);
  auto r = fs_write_binary_file_sync(env, "/v/root/note.assets/img-2.png", "data", "/v/root");
  EXPECT_EQ(r.error().detail(), "Input/output error (os error 5)");
  EXPECT_EQ(fs.names_in("/v/root/note.assets"), std::vector<std::string>{"img-1.png"});
}

}  // namespace
}  // namespace app_lib::fs
