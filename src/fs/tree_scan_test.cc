/*
 * Runs the tree scan over a fake file system and compares its lists, counts and JSON with exact
 * expected values. The fixture builds one small tree under kRoot; tests add further trees beside
 * it, take md_config(), change a few fields and call scan(), which passes the fixture's
 * environment to fs_scan_tree_sync(). Failures are injected by operation and path before the scan,
 * and a hook on file system calls lets a test swap a folder or advance the clock while the walk
 * runs. Most path lists are compared in order, so they check the breadth-first, byte-sorted walk
 * as well as its contents.
 */
#include "fs/tree_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "core/error_code.h"
#include "ipc/router.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeFileSystem;

// The tree the fixture builds, and the root scan() uses when a test names none.
constexpr const char* kRoot = "/v/root";

// Returns a fresh config by value, so a test can change it freely. The depth limit, fingerprint,
// gitignore check and image list are left at their defaults, and a test that needs one sets it.
ScanTreeConfig md_config() {
  ScanTreeConfig c;
  c.ignored_dirs = {".git", "node_modules"};
  c.ignored_dir_paths = {".claude/worktrees"};
  c.tracked_extensions = {".md"};
  c.excluded_suffixes = {"-lock.json"};
  c.dotted_excluded_extensions = {".json"};
  // Far above the largest tree here (2101 folders), so a scan is truncated only where a test
  // lowers the budget.
  c.dir_budget = 50000;
  c.scan_id = "scan-1";
  return c;
}

// Keeps the order of the scan's list, so comparing the result also checks the order of the walk.
std::vector<std::string> paths_of(const std::vector<ScannedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

using Paths = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so added files, injected failures, the hook and
// the clock don't carry over from one test to the next. Within a test they do: a second scan sees
// the same files and a clock that has moved on.
class TreeScanTest : public ::testing::Test {
 protected:
  TreeScanTest() {
    // The tree of the issue: a document three folders down, one four down,
    // an empty folder, one holding only platform metadata, an untracked
    // file and a link to a document.
    files().add_file("/v/root/a/b/c/note.md", "# note");
    files().add_file("/v/root/a/b/c/d/deep.md", "# deep");
    files().add_dir("/v/root/e");
    files().add_file("/v/root/f/.DS_Store", "");
    files().add_file("/v/root/x.txt", "x");
    files().add_symlink("/v/root/l.md", "a/b/c/note.md");
  }

  FakeFileSystem& files() { return env.files; }

  // Hands over the emitter even when the config has progress off, which lets a test show that the
  // config alone silences it.
  Result<ScanTreeResult> scan(const ScanTreeConfig& c, const std::string& root = kRoot,
                              const ScanProgressEmitter* emitter = nullptr) {
    return fs_scan_tree_sync(env, root, c, emitter);
  }

  testing::FakeEnv env;
};

TEST_F(TreeScanTest, ListsDocumentsAndEmptyFoldersWithinTheDepthLimit) {
  ScanTreeConfig c = md_config();
  c.max_depth = 4;
  auto r = scan(c);
  ASSERT_TRUE(r.ok()) << r.error().detail();
  // a/b/c/d sits at depth 4: never opened, so deep.md is not listed; the
  // link is not followed and x.txt is not tracked.
  EXPECT_EQ(paths_of(r->files), Paths{"a/b/c/note.md"});
  EXPECT_EQ(r->files[0].name, "note.md");
  EXPECT_EQ(r->files[0].abs_path, "/v/root/a/b/c/note.md");
  EXPECT_GT(r->files[0].mtime_ms, 0);
  // f holds only .DS_Store and still counts as empty. The folder c is not here because it holds a
  // document.
  EXPECT_EQ(r->dirs, (Paths{"e", "f"}));
  // One level after the other: a, e and f first, then a/b, then a/b/c. The root is read but not
  // listed, which is why the visited count below is one higher than this list is long.
  EXPECT_EQ(r->directory_paths, (Paths{"a", "e", "f", "a/b", "a/b/c"}));
  EXPECT_EQ(r->dirs_visited, 6u);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->unreadable_dirs, 0u);
  EXPECT_FALSE(r->fingerprint);
  EXPECT_FALSE(r->recent_images);
  EXPECT_FALSE(r->image_dirs);

  // Without the limit, d is queued when c is judged, which adds one visited folder and deep.md.
  c.max_depth.reset();
  auto deep = scan(c);
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(paths_of(deep->files), (Paths{"a/b/c/note.md", "a/b/c/d/deep.md"}));
  EXPECT_EQ(deep->dirs_visited, 7u);
}

// Covers the ways a root can fail. A missing root is told by ENOENT alone; for other open errors
// the scan asks for the root's status, so a file gives kRootNotFound and a locked folder
// kRootUnreadable. The message stays that of the failed open in both cases.
TEST_F(TreeScanTest, RootFailuresAreScanErrors) {
  files().add_file("/v/file.md", "not a folder");
  files().add_dir("/v/locked", 0000);
  files().add_file("/v/badentry/x.md", "");
  // The path is that of the entry, not the folder: the root opens, and reading its listing then
  // fails. For a subfolder this would only be counted; for the root it ends the scan.
  files().fail(FakeFileSystem::Op::kReadDir, EIO, "/v/badentry/x.md");
  struct Case {
    std::string root;
    ErrorCode code;
    std::string message;
  };
  // The last root would resolve to an existing folder, yet it is rejected: the '..' test looks at
  // the text of the path before anything is opened.
  const Case cases[] = {
      {"/v/file.md", ErrorCode::kRootNotFound, "Not a directory (os error 20)"},
      {"/v/missing", ErrorCode::kRootNotFound, "No such file or directory (os error 2)"},
      {"/v/locked", ErrorCode::kRootUnreadable, "Permission denied (os error 13)"},
      {"/v/badentry", ErrorCode::kRootUnreadable, "Input/output error (os error 5)"},
      {"/v/root/../root", ErrorCode::kScanFailed, "path rejected: '..' components are not allowed"},
  };
  for (const auto& c : cases) {
    auto r = scan(md_config(), c.root);
    ASSERT_FALSE(r.ok()) << c.root;
    EXPECT_EQ(r.error().code(), c.code) << c.root;
    EXPECT_EQ(r.error().detail(), c.message) << c.root;
  }
  // The record built from the error carries the code as snake-case text and the OS message
  // unchanged.
  auto json = error_record(scan(md_config(), "/v/file.md").error());
  EXPECT_EQ(json.dump(), R"js({"error_type":"root_not_found","message":"Not a directory (os error 20)"})js");
}

TEST_F(TreeScanTest, DepthAndBudgetLimits) {
  struct Case {
    std::optional<uint32_t> max_depth;
    uint32_t budget;
    std::string root;
    uint32_t visited;
    bool truncated;
    size_t files;
  };
  // With a budget of 0 the scan is truncated before the root is opened. In the case with depth 1
  // and budget 1, the depth test comes before the budget test, so the root's subfolders are passed
  // over without marking the result truncated. The budget of 7 is exactly the size of the
  // fixture's tree, root included.
  const Case cases[] = {
      {0, 50000, "/v/nowhere", 0, false, 0},  // the root is not even opened
      {std::nullopt, 0, kRoot, 0, true, 0},
      {1, 1, kRoot, 1, false, 0},  // only the root: nothing is queued
      // The root queues a, e, f: with a budget of 3 the third would make
      // queued + opened reach it, so the listing stops there.
      {std::nullopt, 3, kRoot, 3, true, 0},
      {std::nullopt, 7, kRoot, 7, false, 2},
      // A folder that cannot be queued stops its listing, files included.
      {std::nullopt, 1, "/v/bud", 1, true, 0},
      {std::nullopt, 2, "/v/bud", 2, false, 2},
  };
  files().add_file("/v/bud/a/x.md", "");
  // The folder a sorts before b.md. With a budget of 1, judging a gives 0 waiting + 0 queued + 1
  // visited, which reaches the budget, so the listing ends before b.md is seen.
  files().add_file("/v/bud/b.md", "");
  for (const auto& c : cases) {
    ScanTreeConfig config = md_config();
    config.max_depth = c.max_depth;
    config.dir_budget = c.budget;
    auto r = scan(config, c.root);
    ASSERT_TRUE(r.ok()) << r.error().detail();
    EXPECT_EQ(r->dirs_visited, c.visited) << c.budget;
    EXPECT_EQ(r->truncated, c.truncated) << c.budget;
    EXPECT_EQ(r->files.size(), c.files) << c.budget;
    // The budget is a hard upper bound on opened folders, whether or not the scan was cut short.
    EXPECT_LE(r->dirs_visited, c.budget);
  }
}

TEST_F(TreeScanTest, ABudgetSmallerThanTheTreeAlwaysTruncatesAndWithholdsTheFingerprint) {
  // 61 folders in all: the root, 30 below it and one sub in each of those.
  for (int i = 0; i < 30; ++i) files().add_dir("/v/wide/d" + std::to_string(i) + "/sub");
  ScanTreeConfig c = md_config();
  c.fingerprint = true;
  // 60 is the tight case. When the k-th folder is judged, 30-k wait, k-1 subfolders are queued and
  // k+1 folders are visited, 30+k together. The 30th therefore reaches 60 and its sub is refused,
  // while a budget of 61 lets it through.
  for (uint32_t budget : {1u, 10u, 30u, 60u}) {
    c.dir_budget = budget;
    auto r = scan(c, "/v/wide");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->truncated) << budget;
    EXPECT_LE(r->dirs_visited, budget);
    EXPECT_FALSE(r->fingerprint) << budget;
  }
  c.dir_budget = 61;
  auto whole = scan(c, "/v/wide");
  EXPECT_FALSE(whole->truncated);
  // A fingerprint is given only for a complete walk, so a truncated scan can't pass for an
  // unchanged tree.
  EXPECT_TRUE(whole->fingerprint);
}

// Names are sorted by their undecoded bytes, compared as unsigned: B (0x42) comes before b (0x62),
// "b.md" before "bad" because '.' is 0x2E and 'a' is 0x61, and the name starting with 0xC3 comes
// last.
TEST_F(TreeScanTest, OrderIsBreadthFirstAndByRawBytes) {
  files().add_file("/v/o/b.md", "");
  files().add_file("/v/o/B.md", "");
  files().add_file("/v/o/\xC3\xA9.md", "");
  files().add_file("/v/o/a/z.md", "");
  files().add_file("/v/o/a/a/deeper.md", "");
  files().add_file("/v/o/c/y.md", "");
  // 0xFF is not valid UTF-8. The name is sorted by this byte but reported with the replacement
  // character U+FFFD (EF BF BD).
  files().add_file("/v/o/bad\xFFname.md", "");
  auto r = scan(md_config(), "/v/o");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(paths_of(r->files),
            (Paths{"B.md", "b.md", "bad\xEF\xBF\xBDname.md", "\xC3\xA9.md", "a/z.md", "c/y.md", "a/a/deeper.md"}));
  // a/a comes after c although it sorts before it: it belongs to the next level.
  EXPECT_EQ(r->directory_paths, (Paths{"a", "c", "a/a"}));
}

// Each file or folder here stands for one filter rule, and the three lists together tell apart
// what was skipped, what was entered and what counts as empty.
TEST_F(TreeScanTest, FilterDecidesWhatIsListedAndEntered) {
  files().add_file("/v/f/keep.md", "");
  files().add_file("/v/f/notes.yaml", "");
  files().add_file("/v/f/node_modules/pkg/readme.md", "");
  files().add_file("/v/f/.claude/worktrees/w/a.md", "");
  // Only the path .claude/worktrees is ignored, not .claude itself, so this document is still
  // listed.
  files().add_file("/v/f/.claude/b.md", "");
  files().add_file("/v/f/docs/archived/old.md", "");
  // Shares the text "docs/archived" with an excluded path but is another folder: the exclusion
  // must match whole path components.
  files().add_file("/v/f/docs/archived2/new.md", "");
  // The folder is entered and its only document is excluded. It still isn't reported as empty,
  // because emptiness looks at platform metadata and staging names, not at what the filter skips.
  files().add_file("/v/f/only-excluded/draft.md", "");
  files().add_file("/v/f/meta/.DS_Store", "");
  files().add_file("/v/f/meta/._x", "");
  files().add_file("/v/f/meta/.pellimarsyncd-tmp-pl-0123456789abcdef.pltmp", "");
  files().add_file("/v/f/staged/.pellimarsyncd-tmp-pl-0123456789abcdef.pltmp", "");
  files().add_file("/v/f/staged/real.md", "");
  // If the link were followed, new.md would be listed a second time under linked/.
  files().add_symlink("/v/f/linked", "/v/f/docs");
  ScanTreeConfig c = md_config();
  c.excluded_paths = {"docs/archived", "only-excluded/*.md"};
  auto r = scan(c, "/v/f");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(paths_of(r->files), (Paths{"keep.md", ".claude/b.md", "staged/real.md", "docs/archived2/new.md"}));
  EXPECT_EQ(r->dirs, (Paths{"meta"}));
  EXPECT_EQ(r->directory_paths,
            (Paths{".claude", "docs", "meta", "only-excluded", "staged", "docs/archived2"}));
}

// With home_directories set, files directly in the root stay admitted, but of its folders only the
// named ones are entered, with everything below them. The folder list shows that .cursor and
// Documents were not opened at all.
TEST_F(TreeScanTest, HomeFolderScopeAdmitsTopLevelFilesAndAllowedFolders) {
  files().add_file("/home/u/notes.md", "");
  files().add_file("/home/u/.claude/x/y.md", "");
  files().add_file("/home/u/.cursor/z.md", "");
  files().add_file("/home/u/Documents/y.md", "");
  ScanTreeConfig c = md_config();
  c.home_directories = std::vector<std::string>{".claude"};
  auto r = scan(c, "/home/u");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(paths_of(r->files), (Paths{"notes.md", ".claude/x/y.md"}));
  EXPECT_EQ(r->directory_paths, (Paths{".claude", ".claude/x"}));
}

TEST_F(TreeScanTest, UnreadableSubfoldersOnlyCount) {
  files().add_file("/v/u/ok.md", "");
  files().add_file("/v/u/closed/in.md", "");
  files().add_file("/v/u/halfread/a.md", "");
  files().add_file("/v/u/halfread/b.md", "");
  files().add_file("/v/u/typeless/a.md", "");
  files().add_file("/v/u/typeless/b.md", "");
  // Sorts after the failing b.md, so its absence from the result shows that judging stops at an
  // entry whose type can't be read.
  files().add_file("/v/u/typeless/c.md", "");
  files().fail(FakeFileSystem::Op::kOpenDir, EACCES, "/v/u/closed");
  files().fail(FakeFileSystem::Op::kReadDir, EIO, "/v/u/halfread/b.md");
  files().entry_types_unknown = true;  // types come from status reads, which can fail
  files().fail(FakeFileSystem::Op::kStatEntry, EIO, "/v/u/typeless/b.md");
  ScanTreeConfig c = md_config();
  c.fingerprint = true;
  auto r = scan(c, "/v/u");
  ASSERT_TRUE(r.ok()) << r.error().detail();
  EXPECT_EQ(r->unreadable_dirs, 3u);
  // What came before a failure stays; a half-read folder is in no list.
  EXPECT_EQ(paths_of(r->files), (Paths{"ok.md", "typeless/a.md"}));
  EXPECT_EQ(r->directory_paths, (Paths{"typeless"}));
  // The root, halfread and typeless. A folder counts as visited once it opens, even if reading it
  // then fails; closed did not open.
  EXPECT_EQ(r->dirs_visited, 3u);
  EXPECT_FALSE(r->fingerprint);
}

// Guards open_child(), which opens a folder by name below its already opened parent instead of by
// its whole path.
TEST_F(TreeScanTest, AFolderSwappedForALinkAfterTheListingIsNotFollowed) {
  bool swapped = false;
  // Swaps the folder at the moment the walk opens it, after the root's listing reported a folder
  // there. The root has three subfolders, fewer than the eight that start listing threads, so the
  // hook runs on the test's thread.
  files().on_call = [&](FakeFileSystem::Op op, const std::string& path) {
    if (swapped || op != FakeFileSystem::Op::kOpenDir || path != "/v/root/a") return;
    swapped = true;
    ASSERT_TRUE(files().rename("/v/root/a", "/v/moved").ok());
    files().add_symlink("/v/root/a", "/v/moved");
  };
  auto r = scan(md_config());
  // The hook holds a reference to the local variable swapped, and the fixture outlives this
  // function.
  files().on_call = nullptr;
  // A failed ASSERT inside the hook only leaves the hook, so the test checks here that the swap
  // was reached.
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->files.empty());
  EXPECT_EQ(r->unreadable_dirs, 1u);
  EXPECT_EQ(r->directory_paths, (Paths{"e", "f"}));
}

TEST_F(TreeScanTest, ADocumentWithoutStatusIsListedWithTimeZero) {
  // The entry's type is known from the listing, so only the later status read fails. The document
  // stays in the list, but without its size and time the fingerprint would be incomplete and is
  // withheld.
  files().fail(FakeFileSystem::Op::kStatEntry, EIO, "/v/root/a/b/c/note.md");
  ScanTreeConfig c = md_config();
  c.fingerprint = true;
  auto r = scan(c);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(paths_of(r->files), (Paths{"a/b/c/note.md", "a/b/c/d/deep.md"}));
  EXPECT_EQ(r->files[0].mtime_ms, 0);
  EXPECT_FALSE(r->fingerprint);
}

TEST_F(TreeScanTest, RecentImagesAndImageFolders) {
  files().add_file("/v/i/cover.PNG", "1");
  files().add_file("/v/i/pics/new.jpg", "22");
  files().add_file("/v/i/pics/old.gif", "333");
  files().add_file("/v/i/pics/note.md", "");
  // A file called png, and below it one called .png: neither name has an extension, so neither
  // folder counts as an image folder.
  files().add_file("/v/i/noext/png", "");
  files().add_file("/v/i/dotted/.png", "");
  files().add_file("/v/i/plain/a.txt", "");
  files().add_file("/v/i/vector/x.svg", "");
  // 10^18 ns is 10^12 ms, below the limit of 1.6 * 10^12 ms set below.
  files().set_mtime("/v/i/pics/old.gif", 1'000'000'000'000'000'000);  // 2001
  ScanTreeConfig c = md_config();
  // Case is ignored on both sides: ".png" matches cover.PNG and ".JPG" matches new.jpg.
  c.recent_images = RecentImageScan{{".png", ".JPG", ".gif", "svg"}, 1'600'000'000'000.0};
  auto r = scan(c, "/v/i");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->recent_images && r->image_dirs);
  std::vector<std::string> recent;
  for (const auto& i : *r->recent_images) recent.push_back(i.path);
  EXPECT_EQ(recent, (Paths{"cover.PNG", "pics/new.jpg"}));  // old.gif is too old
  EXPECT_EQ((*r->recent_images)[0].version.find('-') != std::string::npos, true);
  // The root never counts, and "svg" without its dot matches nothing.
  EXPECT_EQ(*r->image_dirs, Paths{"pics"});
  EXPECT_EQ(paths_of(r->files), Paths{"pics/note.md"});
  EXPECT_EQ(r->image_gitignore_content, "");  // no .gitignore: missing, empty text
  // Image scans fill only the image copy of the text; this one also needs the fingerprint and the
  // gitignore check.
  EXPECT_FALSE(r->gitignore_content);

  auto none = scan(c, "/v/root");
  ASSERT_TRUE(none.ok());
  ASSERT_TRUE(none->recent_images);
  EXPECT_TRUE(none->recent_images->empty());
  // Equal only if the list is present and empty: asked for but nothing found differs from not
  // asked for.
  EXPECT_EQ(none->image_dirs, Paths{});
}

// The .gitignore is readable, a folder, not valid UTF-8, or missing. A missing one is a known
// state with empty text; the two in the middle are unknown, so both texts and the fingerprint are
// withheld.
TEST_F(TreeScanTest, GitignoreSnapshotStates) {
  files().add_file("/v/g1/.gitignore", "dist/\n");
  files().add_dir("/v/g2/.gitignore");
  files().add_file("/v/g3/.gitignore", "bad \xFF\n");
  files().add_dir("/v/g4");
  ScanTreeConfig c = md_config();
  c.fingerprint = true;
  c.check_gitignore = true;
  struct Case {
    std::string root;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {"/v/g1", "dist/\n"}, {"/v/g2", std::nullopt}, {"/v/g3", std::nullopt}, {"/v/g4", ""}};
  for (const auto& k : cases) {
    auto r = scan(c, k.root);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->gitignore_content, k.content) << k.root;
    EXPECT_EQ(r->image_gitignore_content, k.content) << k.root;
    EXPECT_EQ(r->fingerprint.has_value(), k.content.has_value()) << k.root;
  }
  // Without checkGitignore an unreadable .gitignore withholds nothing.
  c.check_gitignore = false;
  // With images off as well, no snapshot is taken, so both texts are absent while the fingerprint
  // is present.
  auto r = scan(c, "/v/g2");
  EXPECT_TRUE(r->fingerprint);
  EXPECT_FALSE(r->gitignore_content);
  EXPECT_FALSE(r->image_gitignore_content);
}

TEST_F(TreeScanTest, ProgressEveryTwoHundredMillisecondsOrThousandFolders) {
  for (int i = 0; i < 5; ++i) files().add_file("/v/p/f" + std::to_string(i) + ".md", "");
  // Every status read of a document takes 100 ms of the walk's clock.
  files().on_call = [this](FakeFileSystem::Op op, const std::string&) {
    if (op == FakeFileSystem::Op::kStatEntry) env.advance(100'000'000);
  };
  std::vector<ScanProgress> events;
  ScanProgressEmitter emit = [&](const ScanProgress& p) { events.push_back(p); };
  ScanTreeConfig c = md_config();
  c.emit_progress = true;
  ASSERT_TRUE(scan(c, "/v/p", &emit).ok());
  // After files 2 (200 ms) and 4 (400 ms): one long listing still reports.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].scan_id, "scan-1");
  EXPECT_EQ(events[0].files_found, 2u);
  EXPECT_EQ(events[1].files_found, 4u);
  EXPECT_EQ(events[1].dirs_visited, 1u);

  events.clear();
  c.emit_progress = false;
  ASSERT_TRUE(scan(c, "/v/p", &emit).ok());
  EXPECT_TRUE(events.empty());

  // The hook must go before the wide tree is scanned: its level may be listed on several threads,
  // which would call the hook at the same time.
  files().on_call = nullptr;
  // With the root, 2101 folders, so the step of 1000 is reached twice and not a third time.
  for (int i = 0; i < 2100; ++i) files().add_dir("/v/many/d" + std::to_string(i));
  c.emit_progress = true;
  ASSERT_TRUE(scan(c, "/v/many", &emit).ok());
  ASSERT_EQ(events.size(), 2u);  // the clock stands still: only the folder count reports
  EXPECT_EQ(events[0].dirs_visited, 1000u);
  EXPECT_EQ(events[1].dirs_visited, 2000u);
}

// Wide levels are listed on several threads; the answer, the budget and
// the failures must come out as a one-by-one walk gives them.
TEST_F(TreeScanTest, AWideLevelListedInParallelKeepsTheWalksOrderAndBudget) {
  // Pads to two digits so that byte order is also number order.
  auto name = [](int i) { return std::string(i < 10 ? "d0" : "d") + std::to_string(i); };
  for (int i = 0; i < 40; ++i) {
    files().add_file("/v/wide/" + name(i) + "/n.md", "n");
    files().add_file("/v/wide/" + name(i) + "/a.png", "p");
    files().add_file("/v/wide/" + name(i) + "/s/m.md", "m");
  }
  files().fail(FakeFileSystem::Op::kOpenDir, EACCES, "/v/wide/d07", 1000);
  files().fail(FakeFileSystem::Op::kStatEntry, EIO, "/v/wide/d11/n.md", 1000);
  ScanTreeConfig c = md_config();
  c.recent_images = RecentImageScan{{".png"}, 0};
  struct Case {
    uint32_t budget;
    size_t files, top_files, subfolders;
    uint32_t visited;
    bool truncated;
  } cases[] = {
      // 1 root + 39 readable folders + 39 below them.
      {50000, 78, 39, 39, 79, false},
      // Folders queued count against the budget: after the root, 40 wait,
      // and each opened folder adds one to the count whether or not it queues
      // its subfolder; the unreadable d07 adds nothing, so ten subfolders
      // are queued (d00 to d10 but d07), and all of them are opened.
      {50, 49, 39, 10, 50, true},
  };
  for (const auto& k : cases) {
    c.dir_budget = k.budget;
    auto r = scan(c, "/v/wide");
    ASSERT_TRUE(r.ok()) << r.error().detail();
    Paths top, below;
    for (const auto& f : r->files) (f.path.find("/s/") == std::string::npos ? top : below).push_back(f.path);
    EXPECT_EQ(r->files.size(), k.files) << k.budget;
    // n.md sorts before s, so a folder whose subfolder no longer fits the budget has already given
    // its document. The count is 39 for both budgets.
    EXPECT_EQ(top.size(), k.top_files) << k.budget;
    // At d10, 29 wait, 9 are queued and 11 are visited, which makes 49 and still fits. At d11 it
    // is 28 + 10 + 12 = 50, so its subfolder is refused.
    EXPECT_EQ(below.size(), k.subfolders) << k.budget;
    EXPECT_EQ(r->dirs_visited, k.visited) << k.budget;
    EXPECT_EQ(r->truncated, k.truncated) << k.budget;
    EXPECT_EQ(r->unreadable_dirs, 1u);
    // Breadth first and in name order, d07 left out.
    EXPECT_EQ(r->files.front().path, "d00/n.md");
    // d00 to d06 take the places 0 to 6, so place 7 shows that d07 was skipped without shifting
    // the order.
    EXPECT_EQ(top[7], "d08/n.md");
    EXPECT_TRUE(std::is_sorted(top.begin(), top.end()));
    EXPECT_TRUE(std::is_sorted(below.begin(), below.end()));
    EXPECT_EQ(r->files[r->files.size() - below.size()].path, "d00/s/m.md");
    // A document whose status failed is still listed, with time 0.
    EXPECT_EQ(r->files[10].path, "d11/n.md");
    EXPECT_EQ(r->files[10].mtime_ms, 0);
    // The 39 readable folders; a.png is judged before s, so a cut-off folder is counted too.
    EXPECT_EQ(r->image_dirs->size(), 39u);
    EXPECT_EQ(r->directory_paths[0], "d00");
  }
}

// The command sends the answer as text built without a JSON tree; it must
// be the text the JSON value would dump, escapes included.
TEST_F(TreeScanTest, TheAnswerTextIsTheJsonValuesText) {
  // The slash makes this a folder and a file, so quote, backslash, tab, control byte and accented
  // letters pass through the escaping of both folder and file paths.
  files().add_file("/v/root/q\"uote\\back\tslash/\x01ctl \xC3\xA9t\xC3\xA9.md", "x");
  // The literal is split because b, a and d are hex digits and would otherwise be read as part of
  // the escape.
  files().add_file("/v/root/\xFF" "bad.md", "x");
  files().add_file("/v/root/a/p.png", "png");
  files().add_file("/v/root/.gitignore", "dist/\n\"x\"\n");
  ScanTreeConfig c = md_config();
  // The first round leaves the optional keys out, the second fills them in, so both shapes of the
  // answer are compared.
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 1) {
      c.fingerprint = true;
      c.check_gitignore = true;
      c.recent_images = RecentImageScan{{".png"}, 0};
    }
    auto r = scan(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(scan_tree_result_text(r.value()),
              nlohmann::ordered_json(r.value()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << variant;
  }
  // Built by hand to compare how numbers are written: a fraction, a large exponent and negative
  // zero.
  ScanTreeResult odd;
  odd.files.push_back({"n.md", "n.md", 1.5, "/n.md"});
  odd.files.push_back({"m.md", "m.md", 1e300, "/m.md"});
  odd.files.push_back({"o.md", "o.md", -0.0, "/o.md"});
  EXPECT_EQ(scan_tree_result_text(odd), nlohmann::ordered_json(odd).dump());
}

TEST_F(TreeScanTest, AnswerKeysInOrder) {
  ScanTreeConfig c = md_config();
  c.fingerprint = true;
  c.check_gitignore = true;
  c.recent_images = RecentImageScan{{".png"}, 0};
  // Gives recentImages an entry, so that its first element can be inspected below.
  files().add_file("/v/root/a/p.png", "png");
  auto r = scan(c);
  ASSERT_TRUE(r.ok());
  // An ordered_json object keeps insertion order, so walking its items shows the order in which
  // to_json() wrote the keys.
  nlohmann::ordered_json j = r.value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Paths{"fingerprint", "gitignoreContent", "imageGitignoreContent", "files", "recentImages",
                         "imageDirs", "imageFingerprint", "dirs", "directoryPaths", "dirsVisited", "truncated",
                         "unreadableDirs"}));
  std::vector<std::string> file_keys;
  for (const auto& [k, v] : j["files"][0].items()) file_keys.push_back(k);
  EXPECT_EQ(file_keys, (Paths{"name", "path", "mtimeMs", "absPath"}));
  std::vector<std::string> image_keys;
  for (const auto& [k, v] : j["recentImages"][0].items()) image_keys.push_back(k);
  EXPECT_EQ(image_keys, (Paths{"name", "path", "mtimeMs", "version"}));

  nlohmann::ordered_json plain = scan(md_config()).value();
  EXPECT_FALSE(plain.contains("fingerprint"));
  EXPECT_FALSE(plain.contains("recentImages"));
  // Absent optional values are left out, not written as null, so files moves to the front.
  EXPECT_EQ(plain.begin().key(), "files");
}

}  // namespace
}  // namespace app_lib::fs
