/*
 * Checks when the fingerprint of a folder tree must stay the same and when it must change. The
 * fixture fills a fake file system with one small tree, and its helper runs the fingerprint-only
 * call over it; tests then alter files or settings and compare the results of two calls. Further
 * checks cover a walk that fails part way, the separate image fingerprint and the JSON form of the
 * answer. The last test hashes hand-written rows directly, with no fixture and no walk.
 */
#include "fs/scan_fingerprint.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "fs/tree_scan.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeFileSystem;

// Returned by value, so a test can alter its copy without affecting another. The rules match the
// tree from build(): .md files are tracked and drafts is excluded.
ScanTreeConfig fingerprint_config(const std::string& scan_id = "a") {
  ScanTreeConfig c;
  c.ignored_dirs = {".git"};
  c.tracked_extensions = {".md"};
  c.excluded_paths = {"drafts"};
  c.dir_budget = 50000;
  c.scan_id = scan_id;
  c.fingerprint = true;
  c.check_gitignore = true;
  return c;
}

class ScanFingerprintTest : public ::testing::Test {
 protected:
  ScanFingerprintTest() { build("/v/root"); }

  // Lays out one example of each kind of entry the tests rely on: documents at two depths, an
  // empty folder, a folder with only .DS_Store, an untracked file, an excluded document, the root
  // .gitignore and a link. The root is a parameter so that the table test can build a fresh copy
  // for every case.
  void build(const std::string& root) {
    files().add_file(root + "/a/b/c/note.md", "# note");
    files().add_file(root + "/a/b/c/d/deep.md", "# deep");
    files().add_dir(root + "/e");
    files().add_file(root + "/f/.DS_Store", "");
    files().add_file(root + "/x.txt", "x");
    files().add_file(root + "/drafts/wip.md", "wip");
    files().add_file(root + "/.gitignore", "dist/\n");
    files().add_symlink(root + "/l.md", "a/b/c/note.md");
  }
  FakeFileSystem& files() { return env.files; }

  // An empty result means either a failed call, which is also recorded as a test failure, or a
  // successful call that withheld the fingerprint. The error text is evaluated only when the
  // expectation fails, so a successful result is never asked for its error.
  std::optional<std::string> fingerprint(const ScanTreeConfig& c = fingerprint_config(),
                                         const std::string& root = "/v/root") {
    auto r = fs_scan_fingerprint_sync(env, root, c);
    EXPECT_TRUE(r.ok()) << r.error().detail();
    return r.ok() ? r->fingerprint : std::nullopt;
  }

  testing::FakeEnv env;
};

TEST_F(ScanFingerprintTest, SameForAnyScanIdAndProgressSetting) {
  auto first = fingerprint(fingerprint_config("a"));
  // Without this check, two withheld fingerprints would compare equal and the expectations below
  // would pass without proving anything.
  ASSERT_TRUE(first);
  ScanTreeConfig b = fingerprint_config("b");
  b.emit_progress = true;
  b.recent_images = RecentImageScan{{".png"}, 0};
  EXPECT_EQ(fingerprint(b), first);
  // The walk and the root's spelling, not the call, decide.
  EXPECT_EQ(fingerprint(fingerprint_config(), "/v//root/"), first);
  ScanTreeConfig from_scan = fingerprint_config("c");
  // A full scan has to report the same value as the fingerprint-only call, otherwise the two could
  // not be compared with each other.
  auto scanned = fs_scan_tree_sync(env, "/v/root", from_scan, nullptr);
  EXPECT_EQ(scanned->fingerprint, first);
}

TEST_F(ScanFingerprintTest, ChangesExactlyWithWhatAFullScanWouldReport) {
  using Change = std::function<void(FakeFileSystem&, const std::string&, ScanTreeConfig&)>;
  constexpr int64_t kLater = 1'800'000'000'000'000'000;
  // The change receives the configuration by reference as well as the files, so a case can alter
  // the scan rules instead of the tree. The text in `what` names the case when an expectation
  // fails.
  struct Case {
    const char* what;
    Change change;
    bool changes;
  };
  const Case cases[] = {
      {"a tracked document is touched",
       [](auto& fs, auto& root, auto&) { fs.set_mtime(root + "/a/b/c/note.md", kLater); }, true},
      {"a tracked document grows", [](auto& fs, auto& root, auto&) { fs.append(root + "/a/b/c/d/deep.md", "!"); },
       true},
      {"a document is added to a non-empty folder",
       [](auto& fs, auto& root, auto&) { fs.add_file(root + "/a/new.md", ""); }, true},
      {"an empty folder appears", [](auto& fs, auto& root, auto&) { fs.add_dir(root + "/a/empty"); }, true},
      {"a folder holding only .DS_Store appears",
       [](auto& fs, auto& root, auto&) { fs.add_file(root + "/g/.DS_Store", ""); }, true},
      {"the root .gitignore changes", [](auto& fs, auto& root, auto&) { fs.append(root + "/.gitignore", "b/\n"); },
       true},
      {"maxDepth changes", [](auto&, auto&, auto& c) { c.max_depth = 4; }, true},
      {"the rules change", [](auto&, auto&, auto& c) { c.excluded_paths = {}; }, true},
      {"an untracked file is touched", [](auto& fs, auto& root, auto&) { fs.set_mtime(root + "/x.txt", kLater); },
       false},
      {"an excluded document is touched",
       [](auto& fs, auto& root, auto&) { fs.append(root + "/drafts/wip.md", "!"); }, false},
      {"an untracked file lands in a folder with a document",
       [](auto& fs, auto& root, auto&) { fs.add_file(root + "/a/b/c/readme.txt", ""); }, false},
      {"a link to a document appears", [](auto& fs, auto& root, auto&) { fs.add_symlink(root + "/m.md", "x.txt"); },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case gets its own root, /v/case0, /v/case1 and so on, so a change made by one case
    // cannot leak into the next.
    const std::string root = "/v/case" + std::to_string(n++);
    build(root);
    ScanTreeConfig config = fingerprint_config();
    // Both fingerprints are taken on the same root and with the same config object, which leaves
    // the change between them as the only difference.
    auto before = fingerprint(config, root);
    c.change(files(), root, config);
    auto after = fingerprint(config, root);
    // Has to come before the comparison, because dereferencing an empty optional is undefined.
    ASSERT_TRUE(before && after) << c.what;
    EXPECT_EQ(*before != *after, c.changes) << c.what;
  }
}

TEST_F(ScanFingerprintTest, WithheldWhenTheWalkIsIncomplete) {
  // One unreadable folder does not fail the call: it still succeeds and returns the .gitignore
  // text, but no fingerprint, since a partial walk cannot vouch for the whole tree.
  files().fail(FakeFileSystem::Op::kOpenDir, EACCES, "/v/root/a/b");
  auto r = fs_scan_fingerprint_sync(env, "/v/root", fingerprint_config());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->fingerprint);
  EXPECT_EQ(nlohmann::ordered_json(r.value()).dump(), R"({"fingerprint":null,"imageGitignoreContent":"dist/\n"})");

  // A root that does not exist is an error, unlike a folder that fails further down.
  auto missing = fs_scan_fingerprint_sync(env, "/v/nowhere", fingerprint_config());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(), "No such file or directory (os error 2)");
}

TEST_F(ScanFingerprintTest, ImageFingerprintFollowsImageFilesAndTheGitignore) {
  files().add_file("/v/root/a/p.png", "png1");
  files().set_mtime("/v/root/a/p.png", 1'750'000'000'123'456'789);
  ScanTreeConfig c = fingerprint_config();
  c.fingerprint = false;  // the command turns it on
  c.recent_images = RecentImageScan{{".png"}, 0};
  // Reads `c` by reference at each call. A missing image fingerprint becomes "none", so if it were
  // missing every time, the inequality checks below would fail.
  auto image_fp = [&] {
    auto r = fs_scan_fingerprint_sync(env, "/v/root", c);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r->fingerprint);
    return r->image_fingerprint.value_or("none");
  };
  const std::string first = image_fp();
  // Replaced by a file of the same size and time: nothing to see.
  ASSERT_TRUE(files().unlink("/v/root/a/p.png").ok());
  files().add_file("/v/root/a/p.png", "png2");
  files().set_mtime("/v/root/a/p.png", 1'750'000'000'123'456'789);
  EXPECT_EQ(image_fp(), first);
  files().add_file("/v/root/a/b/doc.md", "");  // documents are not part of it
  EXPECT_EQ(image_fp(), first);
  // One unit later than before, ...789 to ...790. This fails if the time is rounded to
  // milliseconds or passed through a double, whose neighbouring values are 256 apart at this size.
  files().set_mtime("/v/root/a/p.png", 1'750'000'000'123'456'790);
  const std::string touched = image_fp();
  EXPECT_NE(touched, first);
  files().append("/v/root/.gitignore", "*.png\n");
  // Compared with `touched` rather than `first`, so that the .gitignore edit alone has to account
  // for the difference.
  EXPECT_NE(image_fp(), touched);

  auto r = fs_scan_fingerprint_sync(env, "/v/root", c);
  const nlohmann::ordered_json answer = r.value();
  std::vector<std::string> keys;
  // An ordered_json object iterates in insertion order, so the comparison below fixes the order of
  // the keys as well as their names.
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"fingerprint", "imageGitignoreContent", "recentImages", "imageDirs",
                                            "imageFingerprint"}));
}

TEST(ScanFingerprintRowsTest, RowOrderDoesNotMatter) {
  ScanTreeConfig c = fingerprint_config();
  GitignoreSnapshot missing{GitignoreSnapshot::State::kMissing, "", 0, 0};
  std::vector<FingerprintEntry> rows = {{"b.md", false, 3, 7}, {"a", true, 0, 0}, {"a.md", false, 1, -5}};
  // An independent copy: it keeps -5 when the row in `rows` is set to -6 below, so the second
  // comparison differs in that one time.
  std::vector<FingerprintEntry> reversed(rows.rbegin(), rows.rend());
  EXPECT_EQ(scan_fingerprint("/v", c, rows, missing), scan_fingerprint("/v", c, reversed, missing));
  // A time before the epoch is its own value, not "unknown".
  rows[2].modified = -6;
  EXPECT_NE(scan_fingerprint("/v", c, rows, missing), scan_fingerprint("/v", c, reversed, missing));
  // Without checkGitignore the .gitignore state is not hashed.
  c.check_gitignore = false;
  GitignoreSnapshot read{GitignoreSnapshot::State::kRead, "x", 1, 2};
  EXPECT_EQ(scan_fingerprint("/v", c, rows, missing), scan_fingerprint("/v", c, rows, read));
}

}  // namespace
}  // namespace app_lib::fs
